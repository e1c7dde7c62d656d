/*
 * Hands out the process-wide clock: a steady clock made on first use, unless a replacement is
 * installed in the atomic pointer.
 */
#include "app/core/clock.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace lumetra {

namespace {

std::atomic<Clock*> g_installed{nullptr};

}  // namespace

double SteadyClock::monotonic_s() {
    const auto since_origin = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration<double>(since_origin).count();
}

void SteadyClock::sleep_s(double seconds) {
    if (seconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

Clock& clock() {
    static SteadyClock real;
    Clock* installed = g_installed.load(std::memory_order_acquire);
    return installed ? *installed : real;
}

void set_clock(Clock* replacement) {
    // Pairs with the acquire load in clock(), so a thread that sees the pointer also sees the
    // finished object.
    g_installed.store(replacement, std::memory_order_release);
}

}  // namespace lumetra
