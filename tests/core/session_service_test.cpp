// The session service's Qt side: what a platform listener says on its own
// thread reaches the service on the service's thread, in order, and
// nothing reaches a service that is gone.
#include "app/core/stream/session_service.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace lumetra {
namespace {

using platform::SessionEvent;

// Runs queued deliveries on the calling thread until the condition holds, or gives up after 20
// seconds and returns false.
bool process_until(const std::function<bool()>& done) {
    const QDeadlineTimer give_up(20000);
    while (!done()) {
        if (give_up.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
    return true;
}

// A listener whose thread says what the test scripted, then waits to be
// stopped, as the platform's do.
class ScriptedListener final : public platform::SessionListener {
public:
    ScriptedListener(platform::SessionCallbacks callbacks,
                     std::function<void(const platform::SessionCallbacks&)> script)
        : _thread([this, callbacks = std::move(callbacks), script = std::move(script)] {
              script(callbacks);
              _said = true;
          }) {}
    // Waits for the script to end, so no callback can still be running once the listener is gone.
    // Destroying a thread that was not joined would end the program.
    ~ScriptedListener() override { _thread.join(); }
    bool said() const { return _said; }

private:
    // Must stay declared before the thread: members are initialized in this order, and the thread
    // may set the flag as soon as it starts.
    std::atomic<bool> _said{false};
    std::thread _thread;
};

// News and thread flags grow together, one flag for each entry. The handlers keep a reference to
// this record, so it has to outlive the service; the tests declare it first.
struct Heard {
    std::vector<std::string> news;
    std::vector<SessionService::Reach> reach;
    std::vector<bool> on_own_thread;
};

std::unique_ptr<SessionService> scripted_service(
    std::function<void(const platform::SessionCallbacks&)> script, Heard& heard,
    ScriptedListener** made = nullptr) {
    auto service = std::make_unique<SessionService>(
        platform::SessionListenerOptions{},
        [&, script](platform::SessionCallbacks callbacks, const platform::SessionListenerOptions&) {
            auto listener = std::make_unique<ScriptedListener>(std::move(callbacks), script);
            if (made) *made = listener.get();
            return listener;
        });
    SessionService* raw = service.get();
    auto note = [&heard, raw](std::string what) {
        heard.news.push_back(std::move(what));
        heard.on_own_thread.push_back(QThread::currentThread() == raw->thread());
    };
    // Connected without a receiver object, the handler runs on whichever thread emits, which is
    // what makes the recorded thread flag mean something.
    QObject::connect(raw, &SessionService::away_changed,
                     [note](bool away) { note(away ? "away" : "back"); });
    QObject::connect(raw, &SessionService::sleeping, [note] { note("sleeping"); });
    QObject::connect(raw, &SessionService::woke, [note] { note("woke"); });
    // The value is stored before the note, so it is already there when the entry appears in the
    // news.
    QObject::connect(raw, &SessionService::reach_changed, [&heard, note](auto reach) {
        heard.reach.push_back(reach);
        note("reach");
    });
    return service;
}

TEST(SessionService, NewsFromTheListenersThreadArrivesQueuedInOrder) {
    Heard heard;
    const auto service = scripted_service(
        [](const platform::SessionCallbacks& says) {
            says.reach(true);
            says.event(SessionEvent::Locked);
            says.event(SessionEvent::Sleeping);
            says.event(SessionEvent::Woke);
            says.event(SessionEvent::Woke);  // a second wake is nothing new
            says.event(SessionEvent::Unlocked);
        },
        heard);
    // Still Asking, however far the listener's thread has got: what it says is queued and takes
    // effect when this thread processes events.
    EXPECT_EQ(service->reach(), SessionService::Reach::Asking);
    EXPECT_FALSE(service->unavailable());
    // Six calls give five entries. The second wake is dropped, and sleeping or waking inside the
    // lock adds no away or back of its own.
    ASSERT_TRUE(process_until([&] { return heard.news.size() >= 5; }));
    EXPECT_EQ(heard.news, (std::vector<std::string>{"reach", "away", "sleeping", "woke", "back"}));
    EXPECT_EQ(heard.on_own_thread, std::vector<bool>(5, true));
    EXPECT_TRUE(service->listening());
    EXPECT_FALSE(service->away());
}

TEST(SessionService, AListenerThatCannotHearMakesItUnavailable) {
    Heard heard;
    const auto service = scripted_service(
        [](const platform::SessionCallbacks& says) {
            says.reach(true);
            says.reach(false);  // the bus went away
        },
        heard);
    // Both changes are delivered one after the other; the later one does not swallow the earlier.
    ASSERT_TRUE(process_until([&] { return heard.reach.size() >= 2; }));
    EXPECT_EQ(heard.reach,
              (std::vector<SessionService::Reach>{SessionService::Reach::Listening,
                                                  SessionService::Reach::Unavailable}));
    EXPECT_TRUE(service->unavailable());

    // With no listener behind it, this one is unavailable from the start, before any event is
    // processed.
    NoSessionService none;
    EXPECT_TRUE(none.unavailable());
}

// News still queued when the service goes is dropped with it.
TEST(SessionService, NothingReachesAServiceThatIsGone) {
    Heard heard;
    ScriptedListener* listener = nullptr;
    auto service = scripted_service(
        [](const platform::SessionCallbacks& says) {
            for (int i = 0; i < 100; ++i) {
                says.event(i % 2 ? SessionEvent::Unlocked : SessionEvent::Locked);
            }
        },
        heard, &listener);
    while (!listener->said()) QThread::yieldCurrentThread();
    service.reset();
    // Gives any delivery that survived the service its chance to run before the news is checked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(heard.news.empty());
}

}  // namespace
}  // namespace lumetra
