#include "app/platform/autostart.h"

#include "app/platform/os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

// Desktop sessions that follow the XDG autostart rules (GNOME, KDE, Xfce,
// LXQt and others) start at logon every entry in the user's autostart
// folder.
namespace lumetra {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(),
                            std::string(what) + " " + path.string());
}

std::filesystem::path entry_path_or_fail() {
    const auto path = Autostart::desktop_entry_path();
    if (path.empty()) {
        throw std::system_error(ENOENT, std::generic_category(),
                                "no autostart folder: neither XDG_CONFIG_HOME nor HOME is set");
    }
    return path;
}

// Writes the whole entry to a new file beside it and renames that over the
// old one: a session that reads the folder at that moment sees one or the
// other, never half an entry. The new file is created, never opened, so
// nothing that someone put in its place is written through.
void write_entry(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
        throw std::system_error(ec, "cannot create " + path.parent_path().string());
    }
    std::string temp = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) fail("cannot create", temp);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int saved = errno ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            errno = saved;
            fail("cannot write", temp);
        }
        done += static_cast<std::size_t>(n);
    }
    // The entry is read by the session, which runs as the same user.
    ::fchmod(fd, 0644);
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        fail("cannot write", path);
    }
}

}  // namespace

bool Autostart::supported() {
    return !desktop_entry_path().empty();
}

void Autostart::set_enabled(bool enabled) {
    const auto path = entry_path_or_fail();
    if (enabled) {
        const auto exe = platform::executable_path().u8string();
        write_entry(path, desktop_entry_for(std::string(exe.begin(), exe.end())));
    } else if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        fail("cannot remove", path);
    }
}

bool Autostart::is_enabled() {
    const auto path = desktop_entry_path();
    if (path.empty()) return false;
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() !=
               std::filesystem::file_type::not_found &&
           !ec;
}

}  // namespace lumetra
