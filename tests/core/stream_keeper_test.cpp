#include "app/core/stream/stream_keeper.h"

#include "app/core/stream/session_service.h"
#include "app/core/stream/stream_worker.h"
#include "app/core/text/i18n.h"
#include "fake_clock.h"
#include "fake_sdk.h"
#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QThread>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lumetra {
namespace {

using test::FakeSdk;
using test::TestTheme;

constexpr DeviceHandle DISPLAY = 7;

// Delivers queued signals until `done` holds; false after a minute of real
// time, which only a hang would take with the fake clock.
bool process_until(const std::function<bool()>& done) {
    const QDeadlineTimer deadline(60000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::yieldCurrentThread();
    }
    return true;
}

// Everything the SDK's thread has posted so far is delivered.
void deliver_posted() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Stands in for the window: a start makes a new worker and lets the keeper
// watch it; the keeper's request starts again the same way. A
// display of 40x60 is plugged in at first.
class StreamKeeperTest : public ::testing::Test {
protected:
    StreamKeeperTest() {
        auto sdk = std::make_unique<FakeSdk>();
        fake = sdk.get();
        fake->set_logging(false);
        fake->plug(DISPLAY, FakeSdk::ready(40, 60));
        device = std::make_unique<DeviceService>(std::move(sdk));
        keeper = std::make_unique<StreamKeeper>(*device);
        QObject::connect(keeper.get(), &StreamKeeper::resume_requested, [this] { start(); });
        QObject::connect(keeper.get(), &StreamKeeper::status,
                         [this](const QString& s) { statuses.push_back(s.toStdString()); });
    }
    ~StreamKeeperTest() override {
        keeper.reset();
        worker.reset();
    }

    void start() {
        // The previous run has ended by now; its thread is awaited before
        // it is freed.
        worker.reset(new StreamWorker(theme, *device, *metrics, 0.1));
        keeper->watch(*worker);
        ++starts;
        worker->start();
    }
    // The user's Stop: the window tells both.
    void user_stop() {
        keeper->user_stopped();
        if (worker) worker->stop();
    }
    bool streaming() {
        const long long before = fake->sent_count();
        return process_until([&] { return fake->sent_count() > before; });
    }
    bool ended() {
        return process_until([&] { return worker && worker->isFinished(); }) &&
               process_until([&] { return keeper->state() != StreamKeeper::State::Streaming; });
    }
    // The display drops out and stays out until the run gives up.
    bool gone_until_given_up() {
        fake->unplug(DISPLAY);
        fake->detach(DISPLAY);
        return ended() && keeper->state() == StreamKeeper::State::WaitingForDisplay;
    }
    void plug_in() {
        fake->plug(DISPLAY, FakeSdk::ready(40, 60));
        fake->attach(DISPLAY);
        deliver_posted();
    }

    test::ScopedFakeClock clock;
    std::unique_ptr<MetricsHub> metrics = test::quiet_metrics();
    std::shared_ptr<TestTheme> theme = std::make_shared<TestTheme>(40, 60);
    FakeSdk* fake = nullptr;
    std::unique_ptr<DeviceService> device;
    std::unique_ptr<StreamKeeper> keeper;
    test::OwnedWorker worker{nullptr, test::StopAndWait{}};
    int starts = 0;
    std::vector<std::string> statuses;
};

TEST_F(StreamKeeperTest, GiveUpThenAttachStreamsAgainWithoutTheUser) {
    start();
    ASSERT_TRUE(streaming());
    ASSERT_TRUE(gone_until_given_up());
    EXPECT_TRUE(worker->display_gone());
    EXPECT_EQ(statuses, std::vector<std::string>{i18n::t("waiting_for_attach")});
    EXPECT_EQ(starts, 1);

    plug_in();
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(statuses.back(), i18n::t("display_attached_resuming"));
    EXPECT_TRUE(streaming());
    EXPECT_EQ(keeper->state(), StreamKeeper::State::Streaming);
}

// A first wait that finds no display at all (the program started before the
// screen was plugged in) waits for it the same way.
TEST_F(StreamKeeperTest, NoDisplayAtTheStartWaitsForItsAttach) {
    fake->unplug(DISPLAY);
    start();
    ASSERT_TRUE(ended());
    EXPECT_EQ(keeper->state(), StreamKeeper::State::WaitingForDisplay);
    plug_in();
    EXPECT_EQ(starts, 2);
    EXPECT_TRUE(streaming());
}

TEST_F(StreamKeeperTest, TheUsersStopWinsOverAnAttach) {
    struct Case {
        const char* name;
        bool stop_while_waiting;
    };
    for (const Case c : {Case{"stop while streaming", false}, Case{"stop after a give-up", true}}) {
        SCOPED_TRACE(c.name);
        starts = 0;
        fake->plug(DISPLAY, FakeSdk::ready(40, 60));
        fake->attach(DISPLAY);
        start();
        ASSERT_TRUE(streaming());
        if (c.stop_while_waiting) {
            ASSERT_TRUE(gone_until_given_up());
            user_stop();
        } else {
            user_stop();
            ASSERT_TRUE(ended());
            fake->unplug(DISPLAY);
            fake->detach(DISPLAY);
        }
        EXPECT_EQ(keeper->state(), StreamKeeper::State::Idle);
        plug_in();
        EXPECT_EQ(starts, 1) << "nothing starts after the user's Stop";
        EXPECT_EQ(keeper->state(), StreamKeeper::State::Idle);
    }
}

// Other ends of a run (a send that the SDK refuses) are no reason to start
// again.
TEST_F(StreamKeeperTest, AFailureThatIsNoLostDisplayIsNotResumed) {
    fake->fail("send_picture", RetCode::INVALID_PARAMETER);
    start();
    ASSERT_TRUE(ended());
    EXPECT_FALSE(worker->display_gone());
    EXPECT_EQ(keeper->state(), StreamKeeper::State::Idle);
    fake->attach(DISPLAY);
    deliver_posted();
    EXPECT_EQ(starts, 1);
}

TEST_F(StreamKeeperTest, AStreamThatRanBeforeSleepResumesAtWake) {
    start();
    ASSERT_TRUE(streaming());
    keeper->system_sleeping();
    // The display goes with the sleep and comes back before the wake: the
    // run gave up meanwhile, and nothing starts while asleep.
    ASSERT_TRUE(gone_until_given_up());
    plug_in();
    EXPECT_EQ(starts, 1);

    keeper->system_woke();
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(statuses.back(), i18n::t("woke_resuming"));
    EXPECT_TRUE(streaming());

    // A run that is still going at the wake carries on by itself.
    keeper->system_sleeping();
    keeper->system_woke();
    EXPECT_EQ(starts, 2);
}

TEST_F(StreamKeeperTest, NothingResumesAtWakeWhenNoStreamRanBeforeSleep) {
    start();
    ASSERT_TRUE(streaming());
    user_stop();
    ASSERT_TRUE(ended());
    keeper->system_sleeping();
    keeper->system_woke();
    EXPECT_EQ(starts, 1);
}

// With "dark while locked or asleep" on, a lock or a sleep rests the running
// worker (one black frame, then nothing) and the unlock or wake ends it;
// with it off the stream carries on.
TEST_F(StreamKeeperTest, LockAndSleepRestTheStreamOnlyWhenChosen) {
    using platform::SessionEvent;
    struct Case {
        const char* name;
        bool dark_while_away;
        SessionEvent away, back;
    };
    const Case cases[] = {
        {"lock", true, SessionEvent::Locked, SessionEvent::Unlocked},
        {"sleep", true, SessionEvent::Sleeping, SessionEvent::Woke},
        {"lock, not chosen", false, SessionEvent::Locked, SessionEvent::Unlocked},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoSessionService session;
        keeper->follow(session);
        DisplaySettings display;
        display.dark_while_away = c.dark_while_away;
        keeper->set_display_settings(display);
        start();
        ASSERT_TRUE(streaming());

        session.deliver(c.away);
        EXPECT_EQ(worker->resting(), c.dark_while_away);
        if (c.dark_while_away) {
            ASSERT_TRUE(process_until([&] {
                return qRed(fake->last_picture().pixel(0, 0)) == 0 &&
                       fake->last_picture().pixel(0, 0) == qRgb(0, 0, 0);
            }));
            const std::size_t drawn = theme->calls().size();
            const long long sent = fake->sent_count();
            // The worker waits; a few turns of the event loop change nothing.
            for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
            EXPECT_EQ(theme->calls().size(), drawn);
            EXPECT_EQ(fake->sent_count(), sent);
        } else {
            EXPECT_TRUE(streaming());
        }
        session.deliver(c.back);
        EXPECT_FALSE(worker->resting());
        EXPECT_TRUE(streaming());
        EXPECT_EQ(starts, 1) << "the same run carries on";
        user_stop();
        ASSERT_TRUE(ended());
        starts = 0;
        QObject::disconnect(&session, nullptr, keeper.get(), nullptr);
    }
}

// A start while the session is locked begins at rest; the night schedule
// reaches every new worker and a running one.
TEST_F(StreamKeeperTest, EveryWorkerGetsTheCurrentChoices) {
    NoSessionService session;
    session.deliver(platform::SessionEvent::Locked);
    keeper->follow(session);
    DisplaySettings display;
    display.dark_while_away = true;
    display.dim = {true, 1 * 60, 2 * 60, 35};
    keeper->set_display_settings(display);
    start();
    EXPECT_TRUE(worker->resting());
    EXPECT_EQ(worker->dim_schedule(), display.dim);
    display.dim.brightness = 5;
    keeper->set_display_settings(display);
    EXPECT_EQ(worker->dim_schedule().brightness, 5);
    session.deliver(platform::SessionEvent::Unlocked);
    EXPECT_FALSE(worker->resting());
    EXPECT_TRUE(streaming());
}

int thread_count() {
    return static_cast<int>(
        QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

long resident_kib() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Months of replugging: every detach ends in a give-up and every attach in
// a new run, and afterwards the threads and the memory are where they were.
TEST_F(StreamKeeperTest, TwoHundredDetachAttachCyclesLeaveNothingBehind) {
    start();
    ASSERT_TRUE(streaming());
    // One whole cycle first, so that what a run creates once (the imaging
    // helper, the frame buffers) is in the baseline.
    ASSERT_TRUE(gone_until_given_up());
    plug_in();
    ASSERT_TRUE(streaming());
    const int threads_before = thread_count();
    const long rss_before = resident_kib();

    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(gone_until_given_up());
        plug_in();
        ASSERT_TRUE(streaming());
    }
    EXPECT_EQ(starts, 202);
    EXPECT_EQ(keeper->state(), StreamKeeper::State::Streaming);
    EXPECT_EQ(thread_count(), threads_before);
    const long rss_after = resident_kib();
    EXPECT_LT(rss_after - rss_before, 4 * 1024) << rss_before << " KiB before, " << rss_after;
}

}  // namespace
}  // namespace lumetra
