/*
 * Maps a Windows message and its wparam to a session event, keeping no state; unrecognised pairs
 * give nullopt.
 */
#include "app/platform/session_events.h"

namespace lumetra::platform {

std::optional<SessionEvent> decode_session_message(unsigned message, std::uintptr_t wparam) {
    // The message must be tested first: 0x7 means a lock here but a resume under
    // MSG_POWERBROADCAST.
    if (message == MSG_WTSSESSION_CHANGE) {
        if (wparam == WTS_LOCK) return SessionEvent::Locked;
        if (wparam == WTS_UNLOCK) return SessionEvent::Unlocked;
        return std::nullopt;
    }
    if (message == MSG_POWERBROADCAST) {
        if (wparam == PBT_SUSPEND) return SessionEvent::Sleeping;
        if (wparam == PBT_RESUME_SUSPEND || wparam == PBT_RESUME_AUTOMATIC) {
            return SessionEvent::Woke;
        }
    }
    return std::nullopt;
}

}  // namespace lumetra::platform
