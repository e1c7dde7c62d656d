#include "app/core/stream/stream_worker.h"

#include "app/core/text/i18n.h"
#include "fake_clock.h"
#include "fake_sdk.h"
#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QTime>

#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumetra {
namespace {

using test::FakeSdk;
using test::Recorder;
using test::TestTheme;

constexpr DeviceHandle DISPLAY = 1;

// A 40x60 screen (handle 1) plugged in before the stream starts, and a
// theme whose canvas has the same size.
class StreamWorkerTest : public ::testing::Test {
protected:
    StreamWorkerTest() {
        auto sdk = std::make_unique<FakeSdk>();
        fake = sdk.get();
        fake->plug(DISPLAY, FakeSdk::ready(40, 60));
        device = std::make_unique<DeviceService>(std::move(sdk));
        theme = std::make_shared<TestTheme>(40, 60);
    }

    test::OwnedWorker make(double interval = 0.1, std::optional<bool> jpeg = {},
                           bool live_preview = false, int orientation = 0) {
        test::OwnedWorker w(
            new StreamWorker(theme, *device, *metrics, interval, jpeg, live_preview, orientation),
            test::StopAndWait{[fake = fake] { fake->set_hook({}); }});
        recorder = std::make_unique<Recorder>(*w);
        return w;
    }

    // `fn` runs on the worker's thread at the start of the n-th send.
    void on_send(int n, std::function<void()> fn) { _on_send[n] = std::move(fn); }
    // `fn` runs at every device list request (only asked while the table is
    // empty, so during a wait after the display was unplugged).
    void on_list(std::function<void()> fn) { _on_list = std::move(fn); }
    void forget_hooks() {
        _on_send.clear();
        _on_list = {};
    }
    void install_hooks() {
        _sends = 0;
        fake->set_hook([this](const std::string& op) {
            if (op == "send_picture") {
                const int n = ++_sends;
                if (auto it = _on_send.find(n); it != _on_send.end()) it->second();
            } else if (op == "get_device_list" && _on_list) {
                _on_list();
            }
        });
    }

    // Unplugged and its detach delivered, from inside a hook.
    void pull_out() {
        fake->unplug(DISPLAY);
        fake->detach(DISPLAY);
    }
    void plug_back() { fake->plug(DISPLAY, FakeSdk::ready(40, 60)); }

    std::string status_text(const char* key) const { return i18n::t(key); }
    double now() { return clock.clock.monotonic_s(); }

    test::ScopedFakeClock clock;
    std::unique_ptr<MetricsHub> metrics = test::quiet_metrics();
    FakeSdk* fake = nullptr;
    std::unique_ptr<DeviceService> device;
    std::shared_ptr<TestTheme> theme;
    std::unique_ptr<Recorder> recorder;

private:
    int _sends = 0;
    std::map<int, std::function<void()>> _on_send;
    std::function<void()> _on_list;
};

// The pause follows each frame, within bounds: an edited file's 1e300 would
// otherwise make no pause at all, 1e7 one that outlasts any Stop.
TEST_F(StreamWorkerTest, IntervalIsABoundedPauseAfterEachFrame) {
    const std::pair<double, double> cases[] = {
        {-1.0, 0.0},
        {0.0, 0.0},
        {0.25, 0.25},
        {1e7, StreamWorker::MAX_PAUSE_S},
        {1e300, StreamWorker::MAX_PAUSE_S},
        {std::numeric_limits<double>::infinity(), StreamWorker::MAX_PAUSE_S},
        {std::numeric_limits<double>::quiet_NaN(), StreamWorker::DEFAULT_PAUSE_S},
    };
    for (const auto& [interval, pause] : cases) {
        SCOPED_TRACE(interval);
        fake->set_hook({});
        auto w = make(interval);
        int sends = 0;
        fake->set_hook([&](const std::string& op) {
            if (op == "send_picture" && ++sends == 5) w->stop();
        });
        const double before = now();
        ASSERT_TRUE(test::run_to_end(*w));
        EXPECT_EQ(w->interval_s(), pause);
        // Four pauses: the Stop during the fifth frame cuts the one after it.
        EXPECT_NEAR(now() - before, DeviceService::SETTLE_S + 4 * pause, 1e-6);
        EXPECT_EQ(recorder->texts("status").back(), status_text("stopped"));
    }
}

TEST_F(StreamWorkerTest, JpegFollowsTheDisplayUnlessForced) {
    struct Case {
        std::optional<bool> setting;
        bool display_supports;
        bool sent;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true, true},
        {std::nullopt, false, false},
        {true, false, true},
        {false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting.value_or(-1)) + "/" +
                     std::to_string(c.display_supports));
        fake->plug(DISPLAY, FakeSdk::ready(40, 60, c.display_supports));
        auto w = make(0.1, c.setting);
        w->set_frame_limit(1);
        ASSERT_TRUE(test::run_to_end(*w));
        EXPECT_EQ(fake->last_sent().jpeg, c.sent);
        const std::string streaming = recorder->texts("status").at(2);
        EXPECT_TRUE(streaming.ends_with(c.sent ? "jpeg=True" : "jpeg=False")) << streaming;
    }
}

TEST_F(StreamWorkerTest, StatusLinesOfARun) {
    auto w = make(0.1, {}, false, 90);
    w->set_frame_limit(2);
    ASSERT_TRUE(test::run_to_end(*w));
    EXPECT_EQ(recorder->texts("status"),
              (std::vector<std::string>{status_text("sdk_starting"), status_text("waiting_device"),
                                        i18n::t("streaming_status", {{"theme", "40×60"},
                                                                     {"dev_w", 40},
                                                                     {"dev_h", 60},
                                                                     {"pic_w", 60},
                                                                     {"pic_h", 40},
                                                                     {"orient", 90},
                                                                     {"jpeg", true}}),
                                        status_text("stopped")}));
    EXPECT_TRUE(recorder->of("failed").empty());
}

TEST_F(StreamWorkerTest, ReportsOnFrameOneAndEveryFifteenthPreviewsOnlyWithLivePreview) {
    auto w = make(0.1);
    on_send(20, [&] { w->set_live_preview(true); });
    on_send(46, [&] { w->stop(); });
    install_hooks();
    ASSERT_TRUE(test::run_to_end(*w));

    std::vector<long long> reported;
    for (const auto& e : recorder->of("frame_sent")) reported.push_back(e.frames);
    EXPECT_EQ(reported, (std::vector<long long>{1, 15, 30, 45}));
    // Frame n goes out (n - 1) pauses after the start: the average counts
    // from the start, not from the first frame.
    EXPECT_NEAR(recorder->of("frame_sent")[1].fps, 15 / 1.4, 1e-9);
    EXPECT_NEAR(recorder->of("frame_sent")[3].fps, 45 / 4.4, 1e-9);

    // The first frame always; 15 was before live preview was switched on.
    std::vector<long long> previewed;
    long long last_report = 0;
    for (const auto& e : recorder->events()) {
        if (e.kind == "frame_sent") last_report = e.frames;
        if (e.kind == "preview") {
            previewed.push_back(last_report);
            EXPECT_EQ(e.size, QSize(40, 60));
        }
    }
    EXPECT_EQ(previewed, (std::vector<long long>{1, 30, 45}));
}

TEST_F(StreamWorkerTest, AskedPreviewGoesOutWithTheNextFrameOnly) {
    auto w = make(0.1);
    on_send(20, [&] { w->request_preview(); });
    on_send(40, [&] { w->stop(); });
    install_hooks();
    ASSERT_TRUE(test::run_to_end(*w));

    // Live preview is off: the first frame, and the one after the request.
    std::vector<long long> previewed;
    long long last_report = 0;
    for (const auto& e : recorder->events()) {
        if (e.kind == "frame_sent") last_report = e.frames;
        if (e.kind == "preview") previewed.push_back(last_report);
    }
    EXPECT_EQ(previewed, (std::vector<long long>{1, 15}));
}

TEST_F(StreamWorkerTest, PreviewIsTheLogicalFrameResizedToThePicSize) {
    theme->fixed_size = QSize(20, 10);
    auto w = make(0.1, {}, false, 270);
    w->set_frame_limit(1);
    ASSERT_TRUE(test::run_to_end(*w));
    ASSERT_EQ(recorder->of("preview").size(), 1u);
    EXPECT_EQ(recorder->of("preview")[0].size, QSize(60, 40));
    EXPECT_EQ(fake->last_picture().size(), QSize(40, 60));
}

TEST_F(StreamWorkerTest, OrientationChangeTakesEffectOnTheNextFrame) {
    auto w = make(0.1, {}, true, 0);
    on_send(3, [&] { w->set_orientation(90); });
    on_send(14, [&] {
        // Frame 14 was drawn at 90: the red corner is turned with it.
        EXPECT_EQ(fake->last_picture().pixel(0, 59), qRgb(255, 0, 0));
    });
    on_send(15, [&] { w->stop(); });
    on_send(2, [&] { EXPECT_EQ(fake->last_picture().pixel(0, 0), qRgb(255, 0, 0)); });
    install_hooks();
    ASSERT_TRUE(test::run_to_end(*w));

    std::vector<int> orients;
    for (const auto& c : theme->calls()) orients.push_back(c.orient);
    EXPECT_EQ(std::vector<int>(orients.begin(), orients.begin() + 5),
              (std::vector<int>{0, 0, 0, 90, 90}));
    const auto previews = recorder->of("preview");
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews[0].size, QSize(40, 60));
    EXPECT_EQ(previews[1].size, QSize(60, 40));
    EXPECT_EQ(fake->last_picture().size(), QSize(40, 60));
    int streaming_lines = 0;
    for (const auto& s : recorder->texts("status"))
        streaming_lines += s.find("40x60") != std::string::npos;
    EXPECT_EQ(streaming_lines, 1) << "not re-emitted for an orientation change";
}

// A replaced source draws from the next frame on; the run goes on as one:
// no new start or wait, the frame count and the run's time carry on.
TEST_F(StreamWorkerTest, ReplacedSourceDrawsFromTheNextFrameWithoutABreak) {
    auto w = make(0.1);
    auto next = std::make_shared<TestTheme>(40, 60);
    on_send(3, [&] {
        w->replace_source(nullptr);  // ignored
        w->replace_source(next);
    });
    on_send(6, [&] { w->stop(); });
    install_hooks();
    ASSERT_TRUE(test::run_to_end(*w));

    const auto before = theme->calls();
    const auto after = next->calls();
    ASSERT_EQ(before.size(), 3u);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_NEAR(after.front().t - before.back().t, 0.1, 1e-6);
    EXPECT_GT(after.front().fps, 0.0);  // the rate carried on too
    EXPECT_EQ(w->source(), next);
    EXPECT_EQ(w->stats().frames, 6);
    EXPECT_EQ(fake->calls("start"), 1);
    EXPECT_EQ(fake->sent_count(), 6);
    EXPECT_TRUE(recorder->of("failed").empty());
    // One wait for the display, one streaming line, one stop.
    EXPECT_EQ(recorder->texts("status").size(), 4u);
    EXPECT_EQ(recorder->count_status(status_text("waiting_device")), 1);
    EXPECT_EQ(recorder->texts("status").back(), status_text("stopped"));
}

TEST_F(StreamWorkerTest, ErrorsThatAreNoLostLinkEndTheRunWithTheirText) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"send fails with a code outside the six",
         [&] { fake->fail("send_picture", RetCode::INVALID_PARAMETER); }, "send_picture failed"},
        {"SDK does not start", [&] { fake->fail("load_sdk", RetCode::GENERAL_ERROR); },
         "load_sdk failed"},
        {"no display in 15 s", [&] { fake->unplug(DISPLAY); }, NO_USB_DISPLAY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        theme = std::make_shared<TestTheme>(40, 60);
        c.arrange();
        auto w = make(0.1);
        ASSERT_TRUE(test::run_to_end(*w));
        EXPECT_EQ(recorder->texts("failed"), std::vector<std::string>{c.text});
        EXPECT_EQ(recorder->count_status(status_text("stopped")), 0);
        EXPECT_EQ(recorder->events().back().kind, "failed");
        fake->clear_failures();
        plug_back();
        device->stop_sdk();
    }
}

// A theme's error costs its frame only: the display shows the last good
// frame with the error over it, the theme is asked again after the pause,
// and the first good frame ends it.
TEST_F(StreamWorkerTest, AFailingFrameIsThatFramesErrorAndTheStreamGoesOn) {
    for (const int first_failure : {1, 3}) {
        SCOPED_TRACE(first_failure);
        theme = std::make_shared<TestTheme>(40, 60);
        theme->fail_at = first_failure;
        theme->fail_times = 3;
        forget_hooks();
        auto w = make(0.1);
        const long long sent0 = fake->sent_count();
        QImage shown_while_failing;
        on_send(first_failure + 1, [&] { shown_while_failing = fake->last_picture(); });
        on_send(first_failure + 5, [&] { w->stop(); });
        install_hooks();
        ASSERT_TRUE(test::run_to_end(*w));

        EXPECT_TRUE(recorder->of("failed").empty()) << "the stream did not end";
        const std::string text = "bad.py:12: sensor table empty";
        EXPECT_EQ(recorder->texts("frame_failed"), std::vector<std::string>(3, text));
        EXPECT_EQ(recorder->of("frame_recovered").size(), 1u);
        EXPECT_EQ(theme->errors(), std::vector<std::string>(3, text));
        const StreamStats stats = w->stats();
        EXPECT_EQ(stats.failed_frames, 3);
        EXPECT_EQ(stats.frames, first_failure + 5 - 3);
        EXPECT_EQ(fake->sent_count() - sent0, first_failure + 5) << "one frame out per interval";
        // Drawn over the last good frame (its red corner), or over black
        // before any.
        ASSERT_FALSE(shown_while_failing.isNull());
        EXPECT_EQ(shown_while_failing.pixel(0, 59), qRgb(0, 255, 0));
        EXPECT_EQ(shown_while_failing.pixel(0, 0),
                  first_failure == 1 ? qRgb(0, 0, 0) : qRgb(255, 0, 0));
        // Asked again at the next interval: every call 0.1 s after the one
        // before.
        const auto calls = theme->calls();
        ASSERT_EQ(calls.size(), static_cast<std::size_t>(first_failure + 5));
        for (std::size_t i = 1; i < calls.size(); ++i) {
            EXPECT_NEAR(calls[i].t - calls[i - 1].t, 0.1, 1e-6) << i;
        }
        // The window sees the first failure and the recovery's first frame.
        const auto events = recorder->events();
        const auto kinds = [&] {
            std::vector<std::string> out;
            for (const auto& e : events) {
                if (e.kind == "frame_failed" || e.kind == "frame_recovered" || e.kind == "preview")
                    out.push_back(e.kind);
            }
            return out;
        }();
        const std::vector<std::string> failing = {"preview", "frame_failed", "frame_failed",
                                                  "frame_failed", "frame_recovered"};
        // Before any good frame the error goes over black; the first good
        // frame is the run's first, which always goes out as a preview.
        std::vector<std::string> expected = failing;
        if (first_failure == 1) {
            expected.push_back("preview");
        } else {
            expected.insert(expected.begin(), "preview");
        }
        EXPECT_EQ(kinds, expected);
        device->stop_sdk();
    }
}

// A slow frame only delays the stream: it goes out when it comes, counted
// as late.
TEST_F(StreamWorkerTest, ALateFrameIsSentWhenItComes) {
    theme->before_draw = [](int n) {
        if (n == 2) lumetra::clock().sleep_s(StreamWorker::LATE_FRAME_S + 7.0);
    };
    auto w = make(0.1);
    w->set_frame_limit(4);
    ASSERT_TRUE(test::run_to_end(*w));
    EXPECT_TRUE(recorder->of("failed").empty());
    EXPECT_TRUE(recorder->of("frame_failed").empty());
    const StreamStats stats = w->stats();
    EXPECT_EQ(stats.frames, 4);
    EXPECT_EQ(stats.late_frames, 1);
    EXPECT_EQ(stats.failed_frames, 0);
    EXPECT_EQ(fake->sent_count(), 4);
}

// A theme that does not answer for NOT_RESPONDING_S: the display keeps the
// last good frame with a band that says so, and gets frames again as soon
// as the theme answers, or another source replaces it.
TEST_F(StreamWorkerTest, AThemeThatDoesNotAnswerKeepsTheDisplayUntilItDoes) {
    for (const bool replaced : {false, true}) {
        SCOPED_TRACE(replaced);
        theme = std::make_shared<TestTheme>(40, 60);
        auto next = std::make_shared<TestTheme>(40, 60);
        auto w = make(0.1);
        const long long sent0 = fake->sent_count();
        // Declared after the worker, so that the theme is let go before the
        // worker is stopped and waited for, whatever way the test ends.
        std::promise<void> answer;
        std::shared_future<void> answered = answer.get_future().share();
        struct Release {
            std::promise<void>& p;
            bool done = false;
            void operator()() {
                if (!std::exchange(done, true)) p.set_value();
            }
            ~Release() { (*this)(); }
        } release{answer};
        theme->before_draw = [answered](int n) {
            if (n == 2) answered.wait();
        };
        w->start();
        const std::string silent =
            i18n::t("frame_not_responding",
                    {{"seconds", static_cast<int>(StreamWorker::NOT_RESPONDING_S)}});
        ASSERT_TRUE(test::advance_until(clock.clock,
                                        [&] { return !recorder->of("not_responding").empty(); }));
        EXPECT_EQ(theme->errors(), std::vector<std::string>{silent});
        // The band went out over the first frame.
        EXPECT_EQ(fake->sent_count() - sent0, 2);
        EXPECT_EQ(fake->last_picture().pixel(0, 59), qRgb(0, 255, 0));
        EXPECT_EQ(fake->last_picture().pixel(0, 0), qRgb(255, 0, 0));

        if (replaced) {
            w->replace_source(next);
        } else {
            release();
        }
        ASSERT_TRUE(test::advance_until(
            clock.clock, [&] { return !recorder->of("frame_recovered").empty(); }, 0.01));
        ASSERT_TRUE(test::advance_until(
            clock.clock, [&] { return fake->sent_count() - sent0 >= 5; }, 0.01));
        w->stop();
        ASSERT_TRUE(w->wait(QDeadlineTimer(60000)));
        EXPECT_TRUE(recorder->of("failed").empty());
        EXPECT_EQ(recorder->of("not_responding").size(), 1u);
        EXPECT_TRUE(recorder->of("frame_failed").empty());
        EXPECT_EQ(w->stats().failed_frames, 0) << "silence is no error of a frame";
        if (replaced) {
            EXPECT_GE(next->calls().size(), 3u);
            EXPECT_EQ(theme->calls().size(), 2u) << "the silent theme is not asked again";
        } else {
            EXPECT_EQ(w->stats().late_frames, 1);
            EXPECT_GE(theme->calls().size(), 4u);
        }
        release();
        device->stop_sdk();
    }
}

TEST_F(StreamWorkerTest, StopDuringTheFirstWait) {
    for (const bool display_found : {true, false}) {
        SCOPED_TRACE(display_found);
        if (display_found) {
            FakeSdk::Display d = FakeSdk::ready(40, 60);
            d.announce_on_start = false;  // found through the list, after the stop
            fake->plug(DISPLAY, d);
        } else {
            fake->unplug(DISPLAY);
        }
        auto w = make(0.1);
        on_list([&] { w->stop(); });
        install_hooks();
        const long long sent = fake->sent_count();
        ASSERT_TRUE(test::run_to_end(*w));
        EXPECT_EQ(fake->sent_count(), sent) << "no frame once stopped";
        const auto statuses = recorder->texts("status");
        if (display_found) {
            ASSERT_EQ(statuses.size(), 4u);
            EXPECT_NE(statuses[2].find("40x60"), std::string::npos);
            EXPECT_EQ(statuses[3], status_text("stopped"));
            EXPECT_TRUE(recorder->of("failed").empty());
        } else {
            EXPECT_EQ(statuses.size(), 2u);
            EXPECT_EQ(recorder->texts("failed"), std::vector<std::string>{NO_USB_DISPLAY});
        }
        device->stop_sdk();
    }
}

TEST_F(StreamWorkerTest, StopDuringAReacquisition) {
    for (const bool display_back : {true, false}) {
        SCOPED_TRACE(display_back);
        plug_back();
        auto w = make(0.1);
        on_send(3, [&] { pull_out(); });
        on_list([&] {
            w->stop();
            if (display_back) plug_back();
        });
        install_hooks();
        ASSERT_TRUE(test::run_to_end(*w));
        const auto statuses = recorder->texts("status");
        if (display_back) {
            ASSERT_GE(statuses.size(), 2u);
            EXPECT_NE(statuses[statuses.size() - 2].find("40x60"), std::string::npos);
            EXPECT_EQ(statuses.back(), status_text("stopped"));
            EXPECT_TRUE(recorder->of("failed").empty());
        } else {
            EXPECT_EQ(recorder->texts("failed"),
                      std::vector<std::string>{i18n::t("reconnect_failed")});
            EXPECT_EQ(recorder->count_status(status_text("stopped")), 0);
        }
        device->stop_sdk();
    }
}

TEST_F(StreamWorkerTest, FiveTimedOutAttemptsInARowEndTheRun) {
    auto w = make(0.1);
    on_send(2, [&] { pull_out(); });
    install_hooks();
    const double before = now();
    ASSERT_TRUE(test::run_to_end(*w));

    EXPECT_EQ(recorder->texts("failed"), std::vector<std::string>{i18n::t("reconnect_failed")});
    EXPECT_EQ(recorder->count_status(status_text("waiting_device")), 1 + 5);
    const auto lost = recorder->texts("status");
    std::vector<std::string> lost_lines;
    for (const auto& s : lost) {
        if (s != status_text("waiting_device") && s.find("40x60") == std::string::npos &&
            s != status_text("sdk_starting")) {
            lost_lines.push_back(s);
        }
    }
    ASSERT_EQ(lost_lines.size(), 5u);
    EXPECT_NE(lost_lines[0].find("display gone"), std::string::npos) << "the SDK's own error first";
    EXPECT_NE(lost_lines[1].find(DEVICE_NOT_READY), std::string::npos) << "then the empty session";
    EXPECT_GE(now() - before, 5 * StreamWorker::REACQUIRE_WAIT_S);
    EXPECT_EQ(theme->calls().size(), 2u + 4u)
        << "one more frame drawn after each timed-out attempt but the last";
}

TEST_F(StreamWorkerTest, FourTimedOutAttemptsThenASuccessStartTheCountAfresh) {
    auto w = make(0.1);
    // Two outages of four timed-out attempts each; the fifth attempt finds
    // the display both times. The second outage begins with the first frame
    // after the re-acquisition, so only the re-acquisition itself can have
    // reset the count.
    on_send(2, [&] { pull_out(); });
    on_send(3, [&] { pull_out(); });
    on_send(5, [&] { w->stop(); });
    on_list([&] {
        const int waits = recorder->count_status(status_text("waiting_device"));
        if (waits == 1 + 5 || waits == 1 + 10) plug_back();
    });
    install_hooks();
    ASSERT_TRUE(test::run_to_end(*w));
    EXPECT_TRUE(recorder->of("failed").empty());
    EXPECT_EQ(recorder->count_status(status_text("waiting_device")), 1 + 10);
    EXPECT_EQ(recorder->texts("status").back(), status_text("stopped"));
}

TEST_F(StreamWorkerTest, CountingAndRatesRestartAtAReacquisition) {
    theme->cost_s = 0.05;
    auto w = make(0.1);
    on_send(10, [&] { pull_out(); });
    on_list([&] { plug_back(); });
    on_send(12, [&] { w->stop(); });
    install_hooks();
    ASSERT_TRUE(test::run_to_end(*w));

    const auto reports = recorder->of("frame_sent");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].frames, 1);
    EXPECT_EQ(reports[1].frames, 1) << "counting starts afresh";
    // Measured from the re-acquisition: one frame of 0.05 s drawing.
    EXPECT_NEAR(reports[1].fps, 20.0, 1e-6);
    EXPECT_EQ(recorder->of("preview").size(), 2u);

    const auto calls = theme->calls();
    // Frames 1 and 2 of the run: no rate yet, then the first instant rate;
    // frame 3 smooths it (0.8 old + 0.2 new, frame 2 took 0.15 s).
    EXPECT_DOUBLE_EQ(calls[0].fps, 0.0);
    EXPECT_NEAR(calls[1].fps, 20.0, 1e-6);
    EXPECT_NEAR(calls[2].fps, 0.8 * 20.0 + 0.2 / 0.15, 1e-6);
    EXPECT_NEAR(calls[1].t, 0.15, 1e-9);
    // The frame after the re-acquisition: time and rate start from zero.
    EXPECT_DOUBLE_EQ(calls[10].t, 0.0);
    EXPECT_DOUBLE_EQ(calls[10].fps, 0.0);
}

TEST_F(StreamWorkerTest, FrameLimitStopsWithoutAFinalPauseAndStatsAddUp) {
    theme->cost_s = 0.02;
    auto w = make(0.1);
    w->set_frame_limit(3);
    const double before = now();
    ASSERT_TRUE(test::run_to_end(*w));
    const StreamStats stats = w->stats();
    EXPECT_EQ(stats.frames, 3);
    EXPECT_NEAR(stats.render_s, 3 * 0.02, 1e-9);
    EXPECT_NEAR(stats.host_s, 0.0, 1e-9) << "the fake clock only moves while drawing and pausing";
    EXPECT_NEAR(now() - before, DeviceService::SETTLE_S + 3 * 0.02 + 2 * 0.1, 1e-9);
    EXPECT_EQ(recorder->texts("status").back(), status_text("stopped"));
}

// Dimming applies to what the display gets, while the local time lies in
// the window; the theme's red corner pixel shows the factor.
TEST_F(StreamWorkerTest, DimScheduleDarkensTheSentFramesInsideItsWindow) {
    const int now_min = QTime::currentTime().hour() * 60 + QTime::currentTime().minute();
    const auto at = [&](int offset) { return ((now_min + offset) % 1440 + 1440) % 1440; };
    struct Case {
        const char* name;
        DimSchedule dim;
        int red;
    };
    const Case cases[] = {
        {"off", {false, at(-60), at(60), 20}, 255},
        {"20 % now", {true, at(-60), at(60), 20}, 51},
        {"0 % is black", {true, at(-60), at(60), 0}, 0},
        {"window later today", {true, at(60), at(120), 20}, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = make(0.1);
        w->set_dim_schedule(c.dim);
        w->set_frame_limit(3);
        ASSERT_TRUE(test::run_to_end(*w));
        const QImage sent = fake->last_picture().convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(sent.size(), QSize(40, 60));
        EXPECT_NEAR(qRed(sent.pixel(0, 0)), c.red, 1);
        EXPECT_EQ(qGreen(sent.pixel(0, 0)), 0);
        EXPECT_EQ(qRed(sent.pixel(5, 5)), 0);
    }
}

// While resting the display holds one black frame and nothing is drawn or
// sent; afterwards streaming carries on, counted afresh.
TEST_F(StreamWorkerTest, RestSendsOneBlackFrameThenWaitsUntilItEnds) {
    auto w = make(0.1);
    on_send(3, [&] { w->set_resting(true); });
    install_hooks();
    w->start();
    const QDeadlineTimer deadline(60000);
    while (fake->sent_count() < 4 && !deadline.hasExpired()) QThread::yieldCurrentThread();
    ASSERT_EQ(fake->sent_count(), 4);
    const QImage dark = fake->last_picture().convertToFormat(QImage::Format_RGB888);
    EXPECT_EQ(dark.size(), QSize(40, 60));
    EXPECT_EQ(qRed(dark.pixel(0, 0)), 0) << "the rest frame is black, not a drawn frame";
    const std::size_t drawn = theme->calls().size();
    EXPECT_EQ(drawn, 3u);
    EXPECT_TRUE(w->resting());

    w->set_resting(false);
    while (fake->sent_count() < 6 && !deadline.hasExpired()) QThread::yieldCurrentThread();
    EXPECT_GE(fake->sent_count(), 6);
    w->stop();
    ASSERT_TRUE(w->wait(QDeadlineTimer(60000)));
    const auto statuses = recorder->texts("status");
    ASSERT_GE(statuses.size(), 4u);
    EXPECT_EQ(recorder->count_status(status_text("resting_away")), 1);
    int streaming_lines = 0;
    for (const auto& s : statuses) streaming_lines += s.find("40x60") != std::string::npos;
    EXPECT_EQ(streaming_lines, 2) << "the streaming line again after the rest";
    EXPECT_EQ(statuses.back(), status_text("stopped"));
    const auto sent = recorder->of("frame_sent");
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[1].frames, 1) << "counting starts afresh after the rest";
}

TEST_F(StreamWorkerTest, StopEndsARestAtOnce) {
    auto w = make(0.1);
    w->set_resting(true);
    w->start();
    const QDeadlineTimer deadline(60000);
    while (fake->sent_count() < 1 && !deadline.hasExpired()) QThread::yieldCurrentThread();
    ASSERT_EQ(fake->sent_count(), 1);
    w->stop();
    ASSERT_TRUE(w->wait(QDeadlineTimer(60000)));
    EXPECT_EQ(theme->calls().size(), 0u);
    EXPECT_EQ(recorder->texts("status").back(), status_text("stopped"));
}

// On the real clock: Stop ends an hour's pause at once, so that Quit and
// Stop never wait for the pause to run out.
TEST(StreamWorkerPause, StopEndsALongPauseAtOnce) {
    auto sdk = std::make_unique<FakeSdk>();
    FakeSdk* fake = sdk.get();
    fake->plug(DISPLAY, FakeSdk::ready(40, 60));
    DeviceService device(std::move(sdk));
    auto metrics = test::quiet_metrics();
    StreamWorker w(std::make_shared<TestTheme>(40, 60), device, *metrics, 1e7);
    std::promise<void> sent;
    std::once_flag first;
    fake->set_hook([&](const std::string& op) {
        if (op == "send_picture") std::call_once(first, [&] { sent.set_value(); });
    });
    w.start();
    sent.get_future().wait();
    w.stop();
    const bool ended = w.wait(QDeadlineTimer(20000));
    EXPECT_TRUE(ended) << "the pause outlasted the Stop";
    if (!ended) {
        w.terminate();
        w.wait();
    }
    fake->set_hook({});
    device.stop_sdk();
}

}  // namespace
}  // namespace lumetra
