#include "app/control/stream_control.h"

#include "app/core/device/device_service.h"
#include "app/core/stream/stream_keeper.h"
#include "app/core/stream/stream_worker.h"
#include "app/script/deadline.h"

#include "control_support.h"
#include "fake_clock.h"
#include "fake_sdk.h"
#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <string>
#include <vector>

namespace lumetra {
namespace {

using test::FakeSdk;

constexpr DeviceHandle DISPLAY = 3;

// A stream control over a scripted SDK with a 90x160 display plugged in,
// and what it reported, in order.
class StreamControlTest : public ::testing::Test {
protected:
    StreamControlTest() {
        i18n::set_language("en_US");
        auto sdk = std::make_unique<FakeSdk>();
        fake = sdk.get();
        fake->set_logging(false);
        fake->plug(DISPLAY, FakeSdk::ready(90, 160));
        device = std::make_unique<DeviceService>(std::move(sdk));
        control = std::make_unique<StreamControl>(*metrics, *device);
        QObject::connect(control.get(), &StreamControl::stream_finished,
                         [this](const QString& note) { ended.push_back(note.toStdString()); });
        QObject::connect(control.get(), &StreamControl::theme_not_responding,
                         [this](const std::string& name) { stuck.push_back(name); });
        QObject::connect(control.get(), &StreamControl::preview_ready,
                         [this](const QImage& image, const SysSnapshot&, const ThemeHandle&, int) {
                             previews.push_back(image.size());
                         });
        themes.write("plain.py", test::theme_script(test::theme_class("Plain", "plain", 90, 160)));
    }

    ~StreamControlTest() override {
        test::run_python(
            "import builtins\nrelease = getattr(builtins, 'lumetra_release', None)\n"
            "release and release.set()\n");
        control->shutdown();
        EXPECT_TRUE(test::wait_until([&] { return !control->has_running_threads(); }, 60000));
        control.reset();
    }

    ThemeHandle theme(const std::string& id) {
        themes.discover();
        return theme_cache().get_theme(id);
    }
    bool sends() {
        const long long before = fake->sent_count();
        return test::wait_until([&] { return fake->sent_count() > before; });
    }
    bool wait_ended(std::size_t count) {
        return test::wait_until([&] { return ended.size() >= count; });
    }

    test::ScopedHome home;
    test::ThemeFolder themes;
    std::unique_ptr<MetricsHub> metrics = test::quiet_metrics();
    FakeSdk* fake = nullptr;
    std::unique_ptr<DeviceService> device;
    std::unique_ptr<StreamControl> control;
    std::vector<std::string> ended;
    std::vector<std::string> stuck;
    std::vector<QSize> previews;
};

TEST_F(StreamControlTest, StartsStopsAndResumesWhenTheDisplayComesBack) {
    test::ScopedFakeClock clock;
    const ThemeHandle plain = theme("plain");
    int resumes = 0;
    QObject::connect(&control->keeper(), &StreamKeeper::resume_requested, [&] {
        ++resumes;
        StreamControl::StartOptions resumed;
        resumed.resumed = true;
        control->start(plain, resumed);
    });

    control->start(plain, {});
    ASSERT_TRUE(sends());
    EXPECT_TRUE(control->streaming());
    EXPECT_TRUE(control->stream_theme() == plain);
    control->start(plain, {});  // a second start while one runs changes nothing
    StreamWorker* first = control->worker().get();

    // The display goes away until the run gives up: the keeper waits for it.
    fake->unplug(DISPLAY);
    fake->detach(DISPLAY);
    ASSERT_TRUE(wait_ended(1));
    EXPECT_TRUE(control->waits_for_display());
    EXPECT_EQ(control->keeper().state(), StreamKeeper::State::WaitingForDisplay);

    // It comes back: the stream resumes without the user, in a new worker.
    fake->plug(DISPLAY, FakeSdk::ready(90, 160));
    fake->attach(DISPLAY);
    ASSERT_TRUE(test::wait_until([&] { return resumes == 1; }));
    ASSERT_TRUE(sends());
    EXPECT_NE(control->worker().get(), first);

    // The user's stop ends it with the note given, and nothing resumes.
    control->stop("no theme left");
    ASSERT_TRUE(wait_ended(2));
    EXPECT_EQ(ended.back(), "no theme left");
    EXPECT_FALSE(control->streaming());
    EXPECT_NE(control->worker(), nullptr);  // kept until the next start
    EXPECT_EQ(control->keeper().state(), StreamKeeper::State::Idle);
    EXPECT_EQ(resumes, 1);
}

// The stream's first frame already shows the slideshow settings: the hook
// is called on the stream's own thread before it, whatever the hooks'
// thread is doing.
TEST_F(StreamControlTest, TheSlideshowHookRunsBeforeTheFirstFrame) {
    themes.write("hooked.py",
                 "from PIL import Image\nfrom app.themes.base import Theme\n"
                 "class Hooked(Theme):\n    id = 'hooked'\n    name = 'Hooked'\n"
                 "    width = 90\n    height = 160\n    seen = 0\n"
                 "    def apply_slideshow_settings(self, settings):\n"
                 "        self.seen = int(settings.slideshow_interval_s)\n"
                 "    def render(self, snap, now, t=0.0):\n"
                 "        return Image.new('RGB', (self.width, self.height), (self.seen, 0, 0))\n");
    AppSettings settings;
    settings.slideshow_interval_s = 42;
    StreamControl::StartOptions options;
    options.hook_settings = settings;
    // The first frame always goes out as a preview too.
    QImage first;
    QObject::connect(control.get(), &StreamControl::preview_frame, [&](const QImage& image) {
        if (first.isNull()) first = image;
    });
    control->start(theme("hooked"), options);
    ASSERT_TRUE(test::wait_until([&] { return !first.isNull(); }));
    control->stop();
    ASSERT_TRUE(wait_ended(1));
    EXPECT_EQ(qRed(first.pixel(45, 80)), 42);
}

// A theme stuck in C code without Python's lock: reported once, a stop that
// it cannot honour is given up on after the bounded wait, and another
// stream runs beside the one left behind.
TEST_F(StreamControlTest, AStuckStreamIsReportedThenLeftBehindOnStop) {
    test::ScopedFakeClock clock;
    test::run_python("import builtins, threading\nbuiltins.lumetra_release = threading.Event()\n");
    test::copy_theme_fixture(themes, "stuck_render.py");
    control->start(theme("stuck_render"), {});
    ASSERT_TRUE(test::wait_until(
        [&] { return control->worker() && control->worker()->render_since_s() > 0; }));

    // A stream's frame may be late; only past the stream's own bound does
    // its theme not respond.
    clock.clock.advance(RENDER_DEADLINE_S + script::STUCK_GRACE_S);
    control->watch_threads();
    EXPECT_TRUE(stuck.empty());
    clock.clock.advance(StreamWorker::NOT_RESPONDING_S);
    control->watch_threads();
    control->watch_threads();
    EXPECT_EQ(stuck, std::vector<std::string>{"Stuck in C"});

    control->stop();
    clock.clock.advance(StreamControl::STREAM_WAIT_MS / 1000.0 - 0.1);
    control->watch_threads();
    EXPECT_TRUE(ended.empty());
    EXPECT_TRUE(control->streaming());
    clock.clock.advance(0.15);
    control->watch_threads();
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_FALSE(control->streaming());
    EXPECT_EQ(control->worker(), nullptr);
    EXPECT_TRUE(control->has_running_threads());  // the stream left behind

    control->start(theme("plain"), {});
    ASSERT_TRUE(sends());
    control->stop();
    ASSERT_TRUE(wait_ended(2));

    // Let go, the stream left behind ends and is freed; it reports nothing.
    test::run_python("import builtins\nbuiltins.lumetra_release.set()\n");
    ASSERT_TRUE(test::wait_until([&] { return !control->has_running_threads(); }));
    EXPECT_EQ(ended.size(), 2u);
}

// One preview at a time: the same request meanwhile is dropped, another is
// asked for again once the running one ends; a stuck preview is left
// behind, and its theme gets no second thread until it answers.
TEST_F(StreamControlTest, PreviewsOneAtATimeAndAStuckOneIsLeftBehind) {
    test::ScopedFakeClock clock;
    const ThemeHandle plain = theme("plain");
    int wanted = 0;
    QObject::connect(control.get(), &StreamControl::preview_wanted, [&] { ++wanted; });
    control->preview(plain, 0);
    control->preview(plain, 0);
    control->preview(plain, 90);
    ASSERT_TRUE(test::wait_until([&] { return !control->preview_worker(); }));
    EXPECT_EQ(previews, std::vector<QSize>{QSize(90, 160)});
    EXPECT_EQ(wanted, 1);

    test::run_python("import builtins, threading\nbuiltins.lumetra_release = threading.Event()\n");
    test::copy_theme_fixture(themes, "stuck_render.py");
    const ThemeHandle stuck_theme = theme("stuck_render");
    std::vector<std::string> stuck_previews;
    QObject::connect(control.get(), &StreamControl::preview_stuck,
                     [&](const ThemeHandle& t) { stuck_previews.push_back(t.id()); });
    bool recovered = false;
    QObject::connect(control.get(), &StreamControl::preview_recovered,
                     [&](const ThemeHandle& t) { recovered = t == stuck_theme; });
    control->preview(stuck_theme, 0);
    ASSERT_TRUE(test::wait_until([&] {
        return control->preview_worker() && control->preview_worker()->render_since_s() > 0;
    }));
    clock.clock.advance(RENDER_DEADLINE_S + script::STUCK_GRACE_S);
    control->watch_threads();
    EXPECT_EQ(stuck_previews, std::vector<std::string>{"stuck_render"});
    EXPECT_EQ(control->preview_worker(), nullptr);
    control->preview(stuck_theme, 0);
    EXPECT_EQ(control->preview_worker(), nullptr);  // no second thread for it

    test::run_python("import builtins\nbuiltins.lumetra_release.set()\n");
    ASSERT_TRUE(test::wait_until([&] { return recovered && !control->has_running_threads(); }));
    control->preview(stuck_theme, 0);
    EXPECT_NE(control->preview_worker(), nullptr);
}

}  // namespace
}  // namespace lumetra
