#include "app/platform/os.h"

#include <fcntl.h>
#if __has_include(<malloc.h>)
#include <malloc.h>
#endif
#include <pthread.h>
#include <unistd.h>
#include <csignal>
#include <string>
#include <system_error>

namespace lumetra::platform {

std::filesystem::path executable_path() {
    std::error_code ec;
    auto p = std::filesystem::canonical("/proc/self/exe", ec);
    if (ec) return {};
    return p;
}

const char* line_break() {
    return "\n";
}

bool running_on_windows() {
    return false;
}

std::string per_user_name(std::string_view name) {
    return std::string(name) + "." + std::to_string(::getuid());
}

void set_dpi_awareness() {}

namespace {

int g_termination_pipe[2] = {-1, -1};

void on_termination_signal(int) {
    const char byte = 1;
    // Only async-signal-safe calls here; a full pipe just drops the byte.
    [[maybe_unused]] const auto n = ::write(g_termination_pipe[1], &byte, 1);
}

}  // namespace

int termination_fd() {
    if (g_termination_pipe[0] >= 0) return g_termination_pipe[0];
    if (::pipe2(g_termination_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction sa {};
    sa.sa_handler = on_termination_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
    return g_termination_pipe[0];
}

void drain_termination_fd() {
    if (g_termination_pipe[0] < 0) return;
    char buf[16];
    // The pipe does not block: the loop ends once it is empty.
    while (::read(g_termination_pipe[0], buf, sizeof buf) > 0) {
    }
}

void limit_heap_arenas() {
#ifdef M_ARENA_MAX
    // Two heaps for all threads: the stream worker and the window allocate
    // at the same time now and then, and one heap would make them take turns.
    mallopt(M_ARENA_MAX, 2);
    // Frame-sized blocks come from the heaps and go back to them, and the
    // heaps keep what is freed at their top: a frame's passing allocations
    // then reuse memory already mapped instead of faulting fresh pages in
    // every frame. Left to itself the library moves both limits with the
    // largest block freed so far. What is kept is handed back now and then
    // instead (release_free_heap).
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
}

void release_free_heap() {
#ifdef M_ARENA_MAX  // glibc's, whose heaps keep what is freed
    malloc_trim(0);
#endif
}

void name_this_thread(const char* name) {
    // Linux takes at most 15 bytes and refuses longer names whole.
    const std::string cut = std::string(name).substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace lumetra::platform
