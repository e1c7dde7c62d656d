#include "app/platform/files.h"

#include "app/platform/win_text.h"

#include <fcntl.h>
#include <io.h>

#include <system_error>

namespace lumetra::platform {

namespace {

std::string system_message(DWORD code) {
    return std::system_category().message(static_cast<int>(code));
}

std::wstring with_backslashes(std::u16string_view path) {
    std::wstring out(path.begin(), path.end());
    for (wchar_t& c : out) {
        if (c == L'/') c = L'\\';
    }
    return out;
}

}  // namespace

int open_regular_file(const std::filesystem::path& path, std::string& reason) {
    // Others may go on writing, renaming or deleting the photo meanwhile.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = system_message(::GetLastError());
        return -1;
    }
    // A reserved device name (a photo called "nul.jpg" on older systems) or
    // a pipe opens as something other than a disk file.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        reason = "it is not a regular file";
        ::CloseHandle(handle);
        return -1;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        reason = "no file descriptor is left";
        ::CloseHandle(handle);
        return -1;
    }
    return fd;
}

bool same_folder_name(std::u16string_view a, std::u16string_view b) {
    const std::wstring x = with_backslashes(a);
    const std::wstring y = with_backslashes(b);
    // The file system's own comparison of names: ordinal, case folded by
    // the system's upper-case table rather than by any locale.
    return ::CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                  static_cast<int>(y.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace lumetra::platform
