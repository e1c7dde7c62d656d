/*
 * Provides real time and waiting behind a replaceable process-wide clock. A pause on the real
 * clock waits on the Interrupt's condition variable, so raise() from another thread ends it early.
 */
#include "app/platform/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace lumetra {

namespace {

// Not owned; null means the real clock. The release store and acquire load let a thread that sees
// the pointer also see the object fully built.
std::atomic<Clock*> g_installed{nullptr};

}  // namespace

double SteadyClock::monotonic_s() {
    const auto since_origin = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since_origin).count();
}

void SteadyClock::sleep_s(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

void Interrupt::raise() {
    {
        // Setting the flag under the mutex keeps a waiter from missing the wake-up between its
        // check and its sleep.
        std::lock_guard lock(_mutex);
        _raised = true;
    }
    _raised_cv.notify_all();
}

bool Interrupt::raised() const {
    std::lock_guard lock(_mutex);
    return _raised;
}

bool Interrupt::wait_s(double seconds) const {
    // A week is far beyond any pause; the bound keeps the duration's
    // arithmetic from overflowing, and NaN waits nothing.
    const double bounded = std::clamp(seconds > 0 ? seconds : 0.0, 0.0, 7 * 24 * 3600.0);
    // The flag is tested before waiting, so an earlier raise returns true at once.
    std::unique_lock lock(_mutex);
    return _raised_cv.wait_for(lock, std::chrono::duration<double>(bounded),
                               [this] { return _raised; });
}

void SteadyClock::pause_s(double seconds, const Interrupt& interrupt) {
    interrupt.wait_s(seconds);
}

Clock& clock() {
    static SteadyClock real;
    Clock* installed = g_installed.load(std::memory_order_acquire);
    return installed ? *installed : real;
}

void set_clock(Clock* replacement) {
    g_installed.store(replacement, std::memory_order_release);
}

}  // namespace lumetra
