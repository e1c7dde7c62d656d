/*
 * Runs decode_session_message over a table of message and wparam pairs and compares each result
 * with the expected event, or with nullopt where the pair stands for none.
 */
#include "app/platform/session_events.h"

#include <gtest/gtest.h>

namespace lumetra::platform {
namespace {

TEST(SessionMessages, DecodeLockAndPowerReasonsAndNothingElse) {
    struct Case {
        unsigned message;
        std::uintptr_t wparam;
        std::optional<SessionEvent> event;
    };
    // A reason has a meaning only together with its message, so the table crosses the two:
    // PBT_SUSPEND under the session message yields nothing, while 0x7 is Locked there and Woke
    // under the power message.
    const Case cases[] = {
        {MSG_WTSSESSION_CHANGE, WTS_LOCK, SessionEvent::Locked},
        {MSG_WTSSESSION_CHANGE, WTS_UNLOCK, SessionEvent::Unlocked},
        {MSG_WTSSESSION_CHANGE, 0x5, std::nullopt},  // logon
        {MSG_WTSSESSION_CHANGE, PBT_SUSPEND, std::nullopt},
        {MSG_POWERBROADCAST, PBT_SUSPEND, SessionEvent::Sleeping},
        {MSG_POWERBROADCAST, PBT_RESUME_SUSPEND, SessionEvent::Woke},
        {MSG_POWERBROADCAST, PBT_RESUME_AUTOMATIC, SessionEvent::Woke},
        {MSG_POWERBROADCAST, 0xA, std::nullopt},             // power status change
        {MSG_POWERBROADCAST, WTS_LOCK, SessionEvent::Woke},  // the same 0x7, as a power reason
        {0x0005, WTS_LOCK, std::nullopt},                    // WM_SIZE
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode_session_message(c.message, c.wparam), c.event)
            << std::hex << c.message << " " << c.wparam;
    }
}

}  // namespace
}  // namespace lumetra::platform
