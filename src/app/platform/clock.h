#pragma once

#include <condition_variable>
#include <mutex>

namespace lumetra {

// A signal that cuts a pause short: raised once, from any thread, it ends
// every pause that waits on it at once, now and later.
class Interrupt {
public:
    void raise();
    bool raised() const;
    // Waits up to `seconds` of real time; true when raised by then.
    bool wait_s(double seconds) const;

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _raised_cv;
    bool _raised = false;
};

// The one monotonic clock that waits and time-outs read. Code that measures
// or waits goes through it, so tests can swap in a fake and run a 25 s
// time-out in microseconds.
class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary fixed origin; never goes backwards.
    virtual double monotonic_s() = 0;
    virtual void sleep_s(double seconds) = 0;
    // Sleeps like sleep_s, but not past the moment `interrupt` is raised.
    // Clocks that do not wait for real (a test's fake) sleep unless it is
    // raised already.
    virtual void pause_s(double seconds, const Interrupt& interrupt) {
        if (!interrupt.raised()) sleep_s(seconds);
    }
};

// std::chrono::steady_clock and a real sleep.
class SteadyClock final : public Clock {
public:
    double monotonic_s() override;
    void sleep_s(double seconds) override;
    void pause_s(double seconds, const Interrupt& interrupt) override;
};

// The process-wide clock: the real one unless a test installed another.
Clock& clock();

// Installs `replacement` as the process-wide clock; nullptr restores the real
// one. The caller keeps ownership and must restore before destroying it.
void set_clock(Clock* replacement);

}  // namespace lumetra
