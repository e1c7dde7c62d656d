#include "app/platform/child_process.h"

#include "app/platform/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace lumetra::platform {

namespace {

// Enough for any helper's report; a runaway child must not eat memory.
constexpr std::size_t OUTPUT_LIMIT_BYTES = 4u << 20;
// Upper bound of one real wait: short enough to notice the deadline of a
// replaced clock promptly, long enough not to spin.
constexpr int WAIT_SLICE_MS = 10;

bool is_executable_file(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Reads what the pipe holds now; returns false once the pipe reached its end.
bool drain(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            const std::size_t room = OUTPUT_LIMIT_BYTES - std::min(out.size(), OUTPUT_LIMIT_BYTES);
            out.append(buf, std::min(static_cast<std::size_t>(n), room));
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attr);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
};

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    const std::string_view entries(path);
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = entries.find(':', start);
        const std::string_view dir = entries.substr(start, colon - start);
        // An empty entry means the working folder to a shell; like any
        // relative entry it would make the result depend on where we started.
        if (!dir.empty() && dir.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            if (is_executable_file(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

ChildResult run_child(const std::filesystem::path& program, const std::vector<std::string>& args,
                      double timeout_s, Clock& clock) {
    ChildResult result;
    if (!program.is_absolute()) return result;

    int out_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    // A host started with its standard streams closed gets the pipe on
    // descriptors 0 to 2, which the child's own set-up would overwrite.
    for (int& fd : out_pipe) {
        if (fd > STDERR_FILENO) continue;
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        ::close(fd);
        fd = moved;
    }
    if (out_pipe[0] < 0 || out_pipe[1] < 0) {
        for (const int fd : out_pipe)
            if (fd >= 0) ::close(fd);
        return result;
    }

    SpawnSetup setup;
    // The write end is duplicated onto the child's standard output; dup2
    // clears close-on-exec on the copy, so only that copy reaches the child.
    ::posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // Its own process group, so that a time-out also ends whatever the child
    // started; default signal handling and mask, whatever the host set up
    // (a GUI host usually ignores SIGPIPE, and ignored signals survive exec).
    sigset_t empty_mask;
    sigset_t defaults;
    ::sigemptyset(&empty_mask);
    ::sigemptyset(&defaults);
    ::sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigmask(&setup.attr, &empty_mask);
    ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
    ::posix_spawnattr_setpgroup(&setup.attr, 0);
    ::posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argv_storage;
    argv_storage.reserve(args.size() + 1);
    argv_storage.push_back(program.string());
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);

    const double deadline = clock.monotonic_s() + timeout_s;
    pid_t pid = -1;
    const int spawn_error = ::posix_spawn(&pid, argv_storage.front().c_str(), &setup.actions,
                                          &setup.attr, argv.data(), environ);
    ::close(out_pipe[1]);
    if (spawn_error != 0) {
        ::close(out_pipe[0]);
        return result;
    }
    ::fcntl(out_pipe[0], F_SETFL, ::fcntl(out_pipe[0], F_GETFL) | O_NONBLOCK);

    int read_fd = out_pipe[0];
    for (;;) {
        if (read_fd >= 0 && !drain(read_fd, result.output)) {
            ::close(read_fd);
            read_fd = -1;
        }
        int status = 0;
        pid_t reaped = ::waitpid(pid, &status, WNOHANG);
        while (reaped < 0 && errno == EINTR) reaped = ::waitpid(pid, &status, WNOHANG);
        if (reaped == pid || reaped < 0) {
            // Output written just before the exit is still in the pipe. A
            // grandchild may keep the pipe open, so take what is there and
            // do not wait for its end.
            if (read_fd >= 0) drain(read_fd, result.output);
            result.outcome = ChildResult::Outcome::exited;
            result.exit_code = reaped == pid ? exit_code_of(status) : -1;
            break;
        }
        if (clock.monotonic_s() >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            result.outcome = ChildResult::Outcome::timed_out;
            break;
        }
        // Wake on output or on the pipe's end (the usual sign of an exit);
        // once the pipe is gone, only the slice paces the exit check.
        pollfd pfd{read_fd, POLLIN, 0};
        ::poll(&pfd, read_fd >= 0 ? 1 : 0, read_fd >= 0 ? WAIT_SLICE_MS : 1);
    }
    if (read_fd >= 0) ::close(read_fd);
    return result;
}

}  // namespace lumetra::platform
