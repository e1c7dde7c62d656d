#pragma once

// What the operating system says about the user's session and the power
// state: locked, unlocked, about to sleep, woken.
//
// A listener hears it on a thread of its own: on Windows a message-only
// window registered for the session's and the power's messages, on Linux
// logind on the system bus. Starting one never waits on the system, and a
// system that does not answer in time is reported as one that cannot be
// heard, so that neither start-up nor the caller's thread can hang on it.
//
// The decoding of the Windows messages is plain arithmetic on the
// message's numbers, written out here so that it is the same, and tested,
// on every system.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace lumetra {
class Clock;
}

namespace lumetra::platform {

enum class SessionEvent { Locked, Unlocked, Sleeping, Woke };

// The Win32 numbers of the messages and of their reasons.
inline constexpr unsigned MSG_WTSSESSION_CHANGE = 0x02B1;
inline constexpr unsigned MSG_POWERBROADCAST = 0x0218;
inline constexpr std::uintptr_t WTS_LOCK = 0x7;
inline constexpr std::uintptr_t WTS_UNLOCK = 0x8;
inline constexpr std::uintptr_t PBT_SUSPEND = 0x4;
inline constexpr std::uintptr_t PBT_RESUME_SUSPEND = 0x7;
inline constexpr std::uintptr_t PBT_RESUME_AUTOMATIC = 0x12;

// The event a window message carries, if any. A resume is reported by both
// PBT_APMRESUMEAUTOMATIC and, when a user is at the machine, by
// PBT_APMRESUMESUSPEND after it: both read as Woke, and a listener treats a
// second wake as nothing new.
std::optional<SessionEvent> decode_session_message(unsigned message, std::uintptr_t wparam);

// The window class of the Windows listener's message-only window, by which
// a test (or a tool) finds the window to send it messages.
inline constexpr const wchar_t* SESSION_WINDOW_CLASS = L"LumetraSessionListener";

// What a listener tells its owner. Both are called on the listener's own
// thread, never after the listener's destructor returned.
struct SessionCallbacks {
    // Whether news can come: true once the system answered, false when it
    // cannot be reached, did not answer within the time-out, or went away.
    // Called when that changes, the first time within the time-out.
    std::function<void(bool reachable)> reach;
    // One piece of news; repeats (a second wake) are passed on as they come.
    std::function<void(SessionEvent event)> event;
};

struct SessionListenerOptions {
    // How long the system may take to answer before the listener reports
    // that it cannot be heard.
    double timeout_s = 5.0;
    // The clock that time-out is read on; the process-wide one when null.
    Clock* clock = nullptr;
    // Linux: the D-Bus address logind is asked on; empty for the system
    // bus. Tests give a private bus, or a socket that never answers.
    std::string bus_address;
};

class SessionListener {
public:
    SessionListener(const SessionListener&) = delete;
    SessionListener& operator=(const SessionListener&) = delete;
    // Stops the listener's thread and waits for it, which takes no longer
    // than one turn of its loop: the thread never waits on the system.
    virtual ~SessionListener() = default;

protected:
    SessionListener() = default;
};

// Starts listening and returns at once. Where the system has no such news,
// `reach(false)` is called before this returns.
std::unique_ptr<SessionListener> start_session_listener(SessionCallbacks callbacks,
                                                        const SessionListenerOptions& options = {});

}  // namespace lumetra::platform
