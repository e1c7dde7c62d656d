#pragma once

// Deadlines for calls into theme scripts.
//
// A theme is user code, so every call into it is watched: when it overruns
// its deadline, the thread that runs it gets an asynchronous exception,
// which ends a call that is busy in Python code. A call stuck inside one
// long C call cannot be interrupted; its caller learns that it is stuck
// from the clock and leaves it behind.
//
// One watchdog thread reads the deadlines from the injectable clock, so
// tests move a fake clock past them; a second thread delivers the
// exceptions, since that needs the GIL, which a stuck call may hold for
// good. Neither ever runs on the GUI thread.
#include <memory>

namespace pybind11 {
class handle;
}

namespace lumetra::script {

// How long a call may overrun its deadline, once interrupted, before it
// counts as stuck in C code and is reported as not responding.
constexpr double STUCK_GRACE_S = 1.0;
// A call that swallowed the interruption is interrupted again this often.
constexpr double INTERRUPT_RETRY_S = 0.5;

// Watches one call into a script from construction to destruction. Both
// must happen on the calling thread while it holds the GIL.
class ScriptDeadline {
public:
    explicit ScriptDeadline(double seconds);
    ~ScriptDeadline();
    ScriptDeadline(const ScriptDeadline&) = delete;
    ScriptDeadline& operator=(const ScriptDeadline&) = delete;

    // True once the call was sent the interruption.
    bool interrupted() const;

    struct Entry;  // the watchdog's view of the call

private:
    std::shared_ptr<Entry> _entry;
};

// The exception type that the interruption raises: a BaseException, so
// that a script's `except Exception` does not swallow it. Needs the GIL.
pybind11::handle deadline_exception_type();

// True while a call has overrun its deadline and the GIL could not be had
// for longer than STUCK_GRACE_S since: a script stuck in C holds Python
// for everyone. Safe from any thread; never takes the GIL.
bool interpreter_blocked();

}  // namespace lumetra::script
