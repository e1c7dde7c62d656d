#include "app/platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <system_error>

namespace lumetra::platform {

int open_regular_file(const std::filesystem::path& path, std::string& reason) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait until some
    // other process opens it for writing, which may be never.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::generic_category().message(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        reason = std::generic_category().message(errno);
        ::close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? "it is a folder" : "it is not a regular file";
        ::close(fd);
        return -1;
    }
    // Reads of a regular file never wait for a writer; the flag is dropped
    // so that the descriptor behaves as any other file's.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool same_folder_name(std::u16string_view a, std::u16string_view b) {
    return a == b;
}

}  // namespace lumetra::platform
