#pragma once

#include "app/platform/clock.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace lumetra::test {

// A clock that stands still until a test moves it; sleeping through it moves
// it at once. Safe to read and move from several threads.
class FakeClock final : public Clock {
public:
    explicit FakeClock(double start_s = 1000.0) : _now_s(start_s) {}

    double monotonic_s() override {
        std::lock_guard lock(_mutex);
        return _now_s;
    }
    void sleep_s(double seconds) override { advance(seconds); }

    void advance(double seconds) {
        std::lock_guard lock(_mutex);
        if (seconds > 0) _now_s += seconds;
    }

private:
    std::mutex _mutex;
    double _now_s;
};

// Makes a FakeClock the process-wide clock for the life of the object.
class ScopedFakeClock {
public:
    explicit ScopedFakeClock(double start_s = 1000.0) : clock(start_s) { set_clock(&clock); }
    ~ScopedFakeClock() { set_clock(nullptr); }
    ScopedFakeClock(const ScopedFakeClock&) = delete;
    ScopedFakeClock& operator=(const ScopedFakeClock&) = delete;

    FakeClock clock;
};

// Moves `clock` forward by `step_s` at a time until `done` holds, giving
// other threads a moment between steps: for deadlines that a watchdog
// thread reads from the clock. False when `done` still fails after
// `max_steps`.
template <class Pred>
bool advance_until(FakeClock& clock, Pred done, double step_s = 0.5, int max_steps = 2000) {
    for (int i = 0; i < max_steps; ++i) {
        if (done()) return true;
        clock.advance(step_s);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

}  // namespace lumetra::test
