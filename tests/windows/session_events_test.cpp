// The session's lock and power messages: the numbers the decoder knows are
// Windows' own, and a window registered for them decodes what it is sent.
#include "app/platform/session_events.h"
#include "win_test_support.h"

#include <wtsapi32.h>

#include <vector>

namespace lumetra {
namespace {

using platform::SessionEvent;

static_assert(platform::MSG_WTSSESSION_CHANGE == WM_WTSSESSION_CHANGE);
static_assert(platform::MSG_POWERBROADCAST == WM_POWERBROADCAST);
static_assert(platform::WTS_LOCK == WTS_SESSION_LOCK);
static_assert(platform::WTS_UNLOCK == WTS_SESSION_UNLOCK);
static_assert(platform::PBT_SUSPEND == PBT_APMSUSPEND);
static_assert(platform::PBT_RESUME_SUSPEND == PBT_APMRESUMESUSPEND);
static_assert(platform::PBT_RESUME_AUTOMATIC == PBT_APMRESUMEAUTOMATIC);

std::vector<SessionEvent>* g_seen = nullptr;

LRESULT CALLBACK record(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (const auto event = platform::decode_session_message(message, wparam); event && g_seen) {
        g_seen->push_back(*event);
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// A message-only window: Wine's display-less driver makes no top-level
// windows, and the messages here are sent to the window directly.
class SessionWindow : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = &seen;
        WNDCLASSW wc{};
        wc.lpfnWndProc = record;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"LumetraSessionTest";
        RegisterClassW(&wc);
        window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 wc.hInstance, nullptr);
        ASSERT_NE(window, nullptr) << GetLastError();
    }
    void TearDown() override {
        if (window) {
            platform::unregister_session_messages(reinterpret_cast<std::uintptr_t>(window));
            DestroyWindow(window);
        }
        UnregisterClassW(L"LumetraSessionTest", GetModuleHandleW(nullptr));
        g_seen = nullptr;
    }

    HWND window = nullptr;
    std::vector<SessionEvent> seen;
};

// One test: under Wine the first window of a process costs seconds.
TEST_F(SessionWindow, RegisteredWindowDecodesTheMessagesItIsSentOrPosted) {
    EXPECT_TRUE(platform::register_session_messages(reinterpret_cast<std::uintptr_t>(window)))
        << GetLastError();
    SendMessageW(window, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 1);
    SendMessageW(window, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 1);
    SendMessageW(window, WM_WTSSESSION_CHANGE, WTS_SESSION_LOGON, 1);
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0);
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
    SendMessageW(window, WM_SIZE, WTS_SESSION_LOCK, 0);
    EXPECT_EQ(seen, (std::vector<SessionEvent>{SessionEvent::Locked, SessionEvent::Unlocked,
                                               SessionEvent::Sleeping, SessionEvent::Woke,
                                               SessionEvent::Woke}));

    // Posted messages go through the queue, the way the system's arrive.
    seen.clear();
    ASSERT_TRUE(PostMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0));
    ASSERT_TRUE(PostMessageW(window, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 1));
    MSG msg;
    while (PeekMessageW(&msg, window, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    EXPECT_EQ(seen, (std::vector<SessionEvent>{SessionEvent::Sleeping, SessionEvent::Locked}));
}

}  // namespace
}  // namespace lumetra
