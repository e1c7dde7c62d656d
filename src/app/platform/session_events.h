#pragma once

// What the operating system says about the user's session and the power
// state: locked, unlocked, about to sleep, woken.
//
// On Windows the news comes as window messages. Their decoding is plain
// arithmetic on the message's numbers, written out here so that it is the
// same, and tested, on every system; only asking Windows to send a window
// the session's messages needs Windows.

#include <cstdint>
#include <optional>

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

// Asks the system to send the window `native_window` (an HWND) the
// session's lock and unlock messages; power messages reach every top-level
// window without asking. False where the system has no such messages or
// refused. Unregister before the window is destroyed.
bool register_session_messages(std::uintptr_t native_window);
void unregister_session_messages(std::uintptr_t native_window);

}  // namespace lumetra::platform
