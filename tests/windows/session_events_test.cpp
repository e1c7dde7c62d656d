// The session's lock and power messages: the numbers the decoder knows are
// Windows' own, and the listener's message-only window, on a thread of its
// own, decodes what it is sent and goes with the listener.
#include "app/platform/session_events.h"
#include "win_test_support.h"

#include <wtsapi32.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace lumetra {
namespace {

using platform::SessionEvent;
using Events = std::vector<SessionEvent>;

static_assert(platform::MSG_WTSSESSION_CHANGE == WM_WTSSESSION_CHANGE);
static_assert(platform::MSG_POWERBROADCAST == WM_POWERBROADCAST);
static_assert(platform::WTS_LOCK == WTS_SESSION_LOCK);
static_assert(platform::WTS_UNLOCK == WTS_SESSION_UNLOCK);
static_assert(platform::PBT_SUSPEND == PBT_APMSUSPEND);
static_assert(platform::PBT_RESUME_SUSPEND == PBT_APMRESUMESUSPEND);
static_assert(platform::PBT_RESUME_AUTOMATIC == PBT_APMRESUMEAUTOMATIC);

// What a listener reported, from its own thread.
class Recorder {
public:
    platform::SessionCallbacks callbacks() {
        return {[this](bool reachable) { _add([&] { _reach.push_back(reachable); }); },
                [this](SessionEvent event) { _add([&] { _events.push_back(event); }); }};
    }
    std::vector<bool> reach() {
        std::lock_guard lock(_mutex);
        return _reach;
    }
    Events events() {
        std::lock_guard lock(_mutex);
        return _events;
    }
    // False when `done` still fails after a time no passing run comes near.
    bool wait_until(const std::function<bool()>& done) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done()) {
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::unique_lock lock(_mutex);
            _changed.wait_for(lock, std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    void _add(const std::function<void()>& change) {
        {
            std::lock_guard lock(_mutex);
            change();
        }
        _changed.notify_all();
    }
    std::mutex _mutex;
    std::condition_variable _changed;
    std::vector<bool> _reach;
    Events _events;
};

HWND listener_window() {
    return FindWindowExW(HWND_MESSAGE, nullptr, platform::SESSION_WINDOW_CLASS, nullptr);
}

// One test: under Wine the first window of a process costs seconds.
TEST(SessionListener, ItsWindowDecodesWhatItIsSentAndGoesWithIt) {
    Recorder heard;
    auto listener = platform::start_session_listener(heard.callbacks());
    ASSERT_TRUE(heard.wait_until([&] { return heard.reach().size() == 1; }));
    EXPECT_EQ(heard.reach(), std::vector<bool>{true});
    const HWND window = listener_window();
    ASSERT_NE(window, nullptr);
    EXPECT_NE(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());

    // Sent messages wait until the listener's thread has handled them;
    // posted ones go through its queue, the way the system's arrive.
    EXPECT_EQ(SendMessageW(window, WM_POWERBROADCAST, PBT_APMSUSPEND, 0), TRUE);
    SendMessageW(window, WM_WTSSESSION_CHANGE, WTS_SESSION_LOCK, 1);
    SendMessageW(window, WM_WTSSESSION_CHANGE, WTS_SESSION_LOGON, 1);
    SendMessageW(window, WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0);
    SendMessageW(window, WM_SIZE, WTS_SESSION_LOCK, 0);
    ASSERT_TRUE(PostMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0));
    ASSERT_TRUE(PostMessageW(window, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0));
    ASSERT_TRUE(PostMessageW(window, WM_WTSSESSION_CHANGE, WTS_SESSION_UNLOCK, 1));
    ASSERT_TRUE(heard.wait_until([&] { return heard.events().size() >= 5; }));
    EXPECT_EQ(heard.events(),
              (Events{SessionEvent::Sleeping, SessionEvent::Locked, SessionEvent::Woke,
                      SessionEvent::Woke, SessionEvent::Unlocked}));

    // Its end takes the window and the thread with it.
    listener.reset();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(listener_window(), nullptr);

    // The next one makes a window of its own with the class already there,
    // and one ended at once, before its thread got anywhere, ends too.
    Recorder again;
    listener = platform::start_session_listener(again.callbacks());
    ASSERT_TRUE(again.wait_until([&] { return again.reach().size() == 1; }));
    EXPECT_EQ(again.reach(), std::vector<bool>{true});
    EXPECT_NE(listener_window(), nullptr);
    listener.reset();
    for (int i = 0; i < 5; ++i) platform::start_session_listener({}).reset();
    EXPECT_EQ(listener_window(), nullptr);
}

}  // namespace
}  // namespace lumetra
