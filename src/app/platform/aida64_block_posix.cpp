#include "app/platform/aida64_block.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

namespace lumetra::platform {

namespace {

std::string object_name(const std::string& name) {
    return name.starts_with('/') ? name : "/" + name;
}

class Fd {
public:
    explicit Fd(int fd) : _fd(fd) {}
    ~Fd() {
        if (_fd >= 0) ::close(_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return _fd; }

private:
    int _fd;
};

}  // namespace

std::optional<std::string> read_shared_block(const std::string& name, std::size_t max_bytes) {
    // Any local user can put a FIFO or a device node under the block's name
    // in /dev/shm. Opening without blocking (a FIFO's open would wait for a
    // writer for ever) and accepting regular objects only keeps such a thing
    // from stalling the sampling threads, and the GUI thread behind them.
    Fd fd(::shm_open(object_name(name).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        return std::nullopt;
    }
    const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(st.st_size), max_bytes);

    // Reading instead of mapping: if the publisher shrinks the object between
    // fstat and the copy, a mapped view would fault past the new end, while a
    // read just comes back short.
    std::string bytes(want, '\0');
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n =
            ::pread(fd.get(), bytes.data() + got, want - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

struct SharedBlockPublisher::Impl {
    std::string object;
    std::size_t size = 0;
    void* view = nullptr;
};

SharedBlockPublisher::SharedBlockPublisher(std::string name, std::string_view contents,
                                           std::size_t size)
    : _impl(std::make_unique<Impl>()) {
    _impl->object = object_name(name);
    _impl->size = size;
    const int fd = ::shm_open(_impl->object.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "shm_open " + _impl->object);
    const bool sized = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
    void* view = sized && size > 0
                     ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                     : nullptr;
    const int err = errno;
    ::close(fd);
    if (!sized || view == MAP_FAILED) {
        ::shm_unlink(_impl->object.c_str());
        throw std::system_error(err, std::generic_category(), "publishing " + _impl->object);
    }
    _impl->view = view;
    write(contents);
}

SharedBlockPublisher::~SharedBlockPublisher() {
    if (_impl->view) ::munmap(_impl->view, _impl->size);
    ::shm_unlink(_impl->object.c_str());
}

void SharedBlockPublisher::write(std::string_view contents) {
    if (!_impl->view) return;
    auto* dst = static_cast<char*>(_impl->view);
    const std::size_t n = std::min(contents.size(), _impl->size);
    std::memcpy(dst, contents.data(), n);
    std::memset(dst + n, 0, _impl->size - n);
}

}  // namespace lumetra::platform
