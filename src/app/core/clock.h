#pragma once

namespace lumetra {

// The one monotonic clock that waits and time-outs read. Code that measures
// or waits goes through it, so tests can swap in a fake and run a 25 s
// time-out in microseconds.
class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since an arbitrary fixed origin; never goes backwards.
    virtual double monotonic_s() = 0;
    virtual void sleep_s(double seconds) = 0;
};

// std::chrono::steady_clock and a real sleep.
class SteadyClock final : public Clock {
public:
    double monotonic_s() override;
    void sleep_s(double seconds) override;
};

// The process-wide clock: the real one unless a test installed another.
Clock& clock();

// Installs `replacement` as the process-wide clock; nullptr restores the real
// one. The caller keeps ownership and must restore before destroying it.
void set_clock(Clock* replacement);

}  // namespace lumetra
