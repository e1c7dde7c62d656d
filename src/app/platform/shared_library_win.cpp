#include "app/platform/shared_library.h"

#include "app/platform/win_text.h"

namespace lumetra::platform {

std::unique_ptr<SharedLibrary> SharedLibrary::load(const std::string& file) {
    const std::wstring name = wide(file);
    if (name.empty()) return nullptr;
    // A bare name is looked up in the system folder only: the default search
    // would try the working folder, where anyone could leave a nvml.dll. A
    // path loads that file, with its own folder searched for what it needs.
    const bool bare = name.find_first_of(L"\\/") == std::wstring::npos;
    HMODULE module = ::LoadLibraryExW(
        name.c_str(), nullptr, bare ? LOAD_LIBRARY_SEARCH_SYSTEM32 : LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return nullptr;
    return std::unique_ptr<SharedLibrary>(new SharedLibrary(module));
}

SharedLibrary::~SharedLibrary() {
    ::FreeLibrary(static_cast<HMODULE>(_handle));
}

void* SharedLibrary::symbol(const char* name) const {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(_handle), name));
}

}  // namespace lumetra::platform
