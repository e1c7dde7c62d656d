// Streaming from the main window over the scripted SDK, the one-shot
// preview, the data-source line, options and orientation while streaming.
#include "app/core/device/device_service.h"
#include "app/core/stream/stream_worker.h"
#include "app/core/text/i18n.h"
#include "app/ui/main_window.h"
#include "app/ui/preview_pane.h"
#include "fake_clock.h"
#include "fake_sdk.h"
#include "gui_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

namespace lumetra {
namespace {

using test::FakeSdk;
using test::ModalCloser;

// Frames come from a theme of 90 x 160 on a display of the same size; the
// fake clock makes the display's settle time and the pauses instant.
class Streaming : public test::WindowTest {
protected:
    MainWindow& open_streaming(bool with_display = true) {
        add_theme("classic_portrait", 90, 160);
        return open_on_fake_sdk(with_display);
    }

    bool wait_for_frames(long long n) {
        return test::wait_until([&] { return fake->sent_count() >= n; });
    }

    // Whether each control is enabled, in one line per state.
    std::vector<bool> controls() const {
        return {test::child<QPushButton>(*win, "start_btn")->isEnabled(),
                test::child<QPushButton>(*win, "stop_btn")->isEnabled(),
                test::child<QListWidget>(*win, "list")->isEnabled(),
                test::child<QPushButton>(*win, "reload_btn")->isEnabled(),
                test::child<QComboBox>(*win, "display_mode_combo")->isEnabled(),
                test::child<QComboBox>(*win, "lang_combo")->isEnabled(),
                test::child<QCheckBox>(*win, "live_preview_cb")->isEnabled(),
                test::orient_radio(*win, 90)->isEnabled(),
                test::child<QDoubleSpinBox>(*win, "slideshow_interval_spin")->isEnabled()};
    }
    const std::vector<bool> idle{true, false, true, true, true, true, true, true, true};
    const std::vector<bool> streaming{false, true, false, false, false, true, true, true, true};

    test::ScopedFakeClock fake_clock;
};

TEST_F(Streaming, StartRefusedWithoutAnyTheme) {
    ModalCloser closer;
    auto sdk = std::make_unique<FakeSdk>();
    MainWindow::Services services;
    services.device = std::make_unique<DeviceService>(std::move(sdk));
    MainWindow& w = open(std::move(services));
    ASSERT_EQ(closer.count(), 1);  // the no-themes box of the start

    w.start_stream();
    ASSERT_EQ(closer.count(), 2);
    EXPECT_EQ(closer.seen[1].title, "无法开始");
    EXPECT_EQ(closer.seen[1].icon, QMessageBox::Warning);
    const QString folder = QDir::toNativeSeparators(themes.themes());
    EXPECT_EQ(closer.seen[1].text, i18n::tq("add_theme_first", {{"path", folder.toStdString()}}));
    EXPECT_EQ(MainWindowTestAccess::worker(w), nullptr);
}

TEST_F(Streaming, StartRefusedWithoutTheSdkPackage) {
    add_theme("classic_portrait", 90, 160);
    MainWindow::Services services;
    services.device = std::make_unique<DeviceService>(nullptr);
    settings.language = "en_US";
    MainWindow& w = open(std::move(services));
    ModalCloser closer;

    test::child<QPushButton>(w, "start_btn")->click();
    ASSERT_EQ(closer.count(), 1);
    EXPECT_EQ(closer.seen[0].title, "Cannot start");
    EXPECT_EQ(closer.seen[0].text, "tarrow not installed (pip install tarrowkit)");
    EXPECT_EQ(MainWindowTestAccess::worker(w), nullptr);
    EXPECT_EQ(controls(), idle);
}

// An installed package that fails to load: the refusal says why, so that
// the user is not told to install what is installed.
TEST_F(Streaming, StartRefusedWithTheReasonAnInstalledSdkFailedToLoad) {
    add_theme("classic_portrait", 90, 160);
    const std::string why = "ImportError: libtarrow.so.1: cannot open shared object file";
    MainWindow::Services services;
    services.device = std::make_unique<DeviceService>(nullptr, why);
    settings.language = "en_US";
    MainWindow& w = open(std::move(services));
    ModalCloser closer;

    test::child<QPushButton>(w, "start_btn")->click();
    ASSERT_EQ(closer.count(), 1);
    EXPECT_EQ(closer.seen[0].title, "Cannot start");
    EXPECT_EQ(closer.seen[0].text,
              QString::fromStdString("tarrow is installed but could not be loaded: " + why));
    EXPECT_EQ(MainWindowTestAccess::worker(w), nullptr);
}

// A rescan that found no theme leaves the old object current; the start
// asks the cache again and gives up without a worker.
TEST_F(Streaming, StartGivenUpWhenTheThemeIsGoneByNow) {
    MainWindow& w = open_streaming();
    themes.remove("classic_portrait.py");
    themes.discover();
    ASSERT_TRUE(MainWindowTestAccess::current(w).has_value());

    w.start_stream();
    EXPECT_EQ(MainWindowTestAccess::worker(w), nullptr);
    EXPECT_TRUE(test::child<QLabel>(w, "status_label")
                    ->text()
                    .startsWith(i18n::tq("error", {{"msg", ""}})));
    EXPECT_EQ(controls(), idle);
}

TEST_F(Streaming, StartStreamsStopEndsItAndTheControlsFollow) {
    MainWindow& w = open_streaming();
    settle();
    ModalCloser closer;

    test::child<QPushButton>(w, "start_btn")->click();
    ASSERT_NE(MainWindowTestAccess::worker(w), nullptr);
    EXPECT_EQ(controls(), streaming);
    StreamWorker* first = MainWindowTestAccess::worker(w);
    w.start_stream();
    EXPECT_EQ(MainWindowTestAccess::worker(w), first);
    EXPECT_EQ(closer.count(), 0);

    ASSERT_TRUE(wait_for_frames(1));
    ASSERT_TRUE(test::wait_until(
        [&] { return test::child<QLabel>(w, "status_label")->text().contains("frames="); }));
    EXPECT_EQ(fake->calls("start"), 1);

    std::vector<QString> seen;
    QObject::connect(first, &StreamWorker::status, &w,
                     [&] { seen.push_back(test::child<QLabel>(w, "status_label")->text()); });
    QObject::connect(first, &QThread::finished, &w,
                     [&] { seen.push_back(test::child<QLabel>(w, "status_label")->text()); });
    test::child<QPushButton>(w, "stop_btn")->click();
    EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(), "正在停止…");
    ASSERT_TRUE(test::wait_until([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen, (std::vector<QString>{"已停止", "就绪"}));
    EXPECT_EQ(controls(), idle);
    EXPECT_EQ(MainWindowTestAccess::worker(w), first);  // kept until the next start

    // The next start makes a new worker on the same, still started SDK.
    w.start_stream();
    ASSERT_NE(MainWindowTestAccess::worker(w), first);
    const long long before = fake->sent_count();
    ASSERT_TRUE(wait_for_frames(before + 1));
    EXPECT_EQ(fake->calls("start"), 1);
}

TEST_F(Streaming, FailuresShowTheErrorLineAndTheBoxThenReady) {
    struct Case {
        const char* name;
        std::function<void(FakeSdk&)> arrange;
        QString text;
        // The line that stays: `ready`, or the keeper's word that it waits
        // for a display to be attached.
        const char* final_status;
    };
    const Case cases[] = {
        {"sdk start", [](FakeSdk& f) { f.fail("start", RetCode::GENERAL_ERROR); }, "start failed",
         "就绪"},
        {"no display", [](FakeSdk& f) { f.unplug(1); }, QString::fromUtf8(NO_USB_DISPLAY),
         "显示设备已断开，重新连接后将自动恢复推流。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MainWindow& w = open_streaming();
        c.arrange(*fake);
        ModalCloser closer;
        w.start_stream();
        ASSERT_TRUE(test::wait_until([&] { return closer.count() == 1 && !w.is_streaming(); }));
        test::process_events();
        EXPECT_EQ(closer.seen[0].title, "推流失败");
        EXPECT_EQ(closer.seen[0].icon, QMessageBox::Critical);
        EXPECT_EQ(closer.seen[0].text, c.text);
        // The worker's end, delivered while the box is open, puts its line
        // over the error line; the box keeps the failure in view.
        EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(),
                  QString::fromUtf8(c.final_status));
        EXPECT_EQ(controls(), idle);
        close();
    }
}

// A theme that fails frames costs those frames only: no box, the stream
// goes on, the display shows the last good frame with the error over it,
// the status line names the file and line, and the first good frame ends
// it.
TEST_F(Streaming, AFailingFrameIsShownAndTheStreamGoesOn) {
    test::run_python("import builtins\nbuiltins.lumetra_fail = False\n");
    struct Mend {
        ~Mend() { test::run_python("import builtins\nbuiltins.lumetra_fail = False\n"); }
    } mend;
    themes.write("flaky.py",
                 "from PIL import Image\nfrom app.themes.base import Theme\nimport builtins\n"
                 "class Flaky(Theme):\n    id = 'flaky'\n    name = 'Flaky'\n"
                 "    width = 90\n    height = 160\n"
                 "    def render(self, snap, now, t=0.0):\n"
                 "        if builtins.lumetra_fail:\n"
                 "            raise ValueError('sensor gone')\n"
                 "        return Image.new('RGB', (self.width, self.height), (30, 60, 90))\n");
    settings.theme_id = settings.style_theme_id = "flaky";
    MainWindow& w = open_on_fake_sdk();
    ModalCloser closer;
    w.start_stream();
    ASSERT_TRUE(wait_for_frames(2));

    const auto status = [&] { return test::child<QLabel>(w, "status_label")->text(); };
    const QString failing = i18n::tq("frame_failed", {{"msg", "flaky.py:11: sensor gone"}});
    test::run_python("import builtins\nbuiltins.lumetra_fail = True\n");
    ASSERT_TRUE(test::wait_until([&] {
        test::process_events();
        return status() == failing;
    })) << status().toStdString();
    const long long sent = fake->sent_count();
    ASSERT_TRUE(wait_for_frames(sent + 3)) << "the stream goes on";
    const QImage shown = fake->last_picture();
    EXPECT_EQ(shown.pixel(45, 10), qRgb(30, 60, 90)) << "the last good frame";
    EXPECT_EQ(shown.pixel(1, 158), qRgb(150, 20, 24)) << "the error's band";

    test::run_python("import builtins\nbuiltins.lumetra_fail = False\n");
    ASSERT_TRUE(test::wait_until([&] {
        test::process_events();
        return status() != failing && fake->last_picture().pixel(1, 158) == qRgb(30, 60, 90);
    }));
    EXPECT_TRUE(status().startsWith(QStringLiteral("推流中"))) << status().toStdString();
    EXPECT_TRUE(w.is_streaming());
    EXPECT_EQ(closer.count(), 0);
    w.stop_stream();
    ASSERT_TRUE(test::wait_until([&] { return !w.is_streaming(); }));
}

TEST_F(Streaming, FailureLineStandsWhileTheBoxIsOpen) {
    MainWindow& w = open_streaming();
    QString status_at_box;
    ModalCloser closer([&](QWidget*) {
        status_at_box = test::child<QLabel>(w, "status_label")->text();
        return false;
    });
    MainWindowTestAccess::on_failed(w, "display gone");
    ASSERT_EQ(closer.count(), 1);
    EXPECT_EQ(status_at_box, "错误：display gone");
    EXPECT_EQ(closer.seen[0].text, "display gone");
}

TEST_F(Streaming, OrientationPickedWhileStreamingReachesTheNextFrame) {
    settings.live_preview = true;
    MainWindow& w = open_streaming();
    // Live previews go to a window that can be seen.
    w.show();
    settle();
    w.start_stream();
    ASSERT_TRUE(wait_for_frames(1));

    test::orient_radio(w, 90)->setChecked(true);
    EXPECT_EQ(settings.orientation, 90);
    EXPECT_EQ(test::saved_settings().orientation, 90);
    EXPECT_EQ(MainWindowTestAccess::worker(w)->orientation(), 90);

    // The live previews are the logical frame at the pic size, which turns
    // to 160 x 90 once a frame is drawn at 90 degrees.
    ASSERT_TRUE(test::wait_until([&] {
        return test::child<PreviewPane>(w, "preview")->aspect_w() == 160 &&
               test::child<PreviewPane>(w, "preview")->aspect_h() == 90;
    }));
    const int sent_before = static_cast<int>(fake->sent_count());
    ASSERT_TRUE(test::wait_until([&] {
        return fake->sent_count() > sent_before + 15 &&
               test::child<QLabel>(w, "status_label")->text().endsWith("· 90°");
    }));
    EXPECT_EQ(fake->last_sent().width, 90);
    EXPECT_EQ(fake->last_sent().height, 160);
}

// The usual state of a monitor: the stream runs with live preview on while
// the window stays in the tray. The window then gets the first frame alone
// (its pane would only keep each preview, a frame's pixels, for nobody);
// shown, it gets live previews again, and minimized none.
TEST_F(Streaming, LivePreviewsGoOnlyToAWindowThatCanBeSeen) {
    settings.live_preview = true;
    MainWindow& w = open_streaming();
    settle();
    PreviewPane* pane = test::child<PreviewPane>(w, "preview");
    const qint64 opening = pane->source().cacheKey();
    w.start_stream();
    ASSERT_TRUE(test::wait_until([&] { return pane->source().cacheKey() != opening; }));
    StreamWorker* worker = MainWindowTestAccess::worker(w);
    ASSERT_NE(worker, nullptr);
    EXPECT_FALSE(worker->live_preview());
    const qint64 first = pane->source().cacheKey();
    ASSERT_TRUE(wait_for_frames(fake->sent_count() + 3 * StreamWorker::REPORT_EVERY));
    test::process_events();
    EXPECT_EQ(pane->source().cacheKey(), first) << "the hidden window was sent live previews";

    w.show();
    EXPECT_TRUE(worker->live_preview());
    ASSERT_TRUE(test::wait_until([&] { return pane->source().cacheKey() != first; }));

    // Minimized, a window stays visible to Qt; its state changes.
    w.setWindowState(Qt::WindowMinimized);
    test::process_events();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(worker->live_preview());
    w.setWindowState(Qt::WindowNoState);
    test::process_events();
    EXPECT_TRUE(worker->live_preview());
}

TEST_F(Streaming, ProgressLineCarriesFramesRateThemeAndAngle) {
    struct Case {
        const char* lang;
        const char* text;
    };
    for (const auto& c : {Case{"en_US", "Streaming · frames=30 · 9.9 fps · theme 90×160 · 0°"},
                          Case{"zh_CN", "推流中 · frames=30 · 9.9 fps · 模板 90×160 · 0°"}}) {
        settings.language = c.lang;
        MainWindow& w = open_streaming();
        MainWindowTestAccess::on_frame(w, 30, 9.87);
        EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(), c.text);
        close();
    }
}

TEST_F(Streaming, ClosingWhileStreamingHidesAndStreamsOn) {
    MainWindow& w = open_streaming();
    w.show();
    settle();
    w.start_stream();
    ASSERT_TRUE(wait_for_frames(1));

    w.close();
    EXPECT_FALSE(w.isVisible());
    const long long before = fake->sent_count();
    ASSERT_TRUE(wait_for_frames(before + 20));
    EXPECT_TRUE(w.is_streaming());
}

// The worker waits for a display that the test holds back: its status
// stays put while the test changes the language and tries what streaming
// forbids.
TEST_F(Streaming, WhileWaitingForTheDisplay) {
    MainWindow& w = open_streaming(false);
    test::Gate gate;
    fake->set_hook([wait = gate.waiter()](const std::string& op) {
        if (op == "get_device_list") wait();
    });
    w.start_stream();
    ASSERT_TRUE(test::wait_until([&] { return gate.reached(); }));
    ASSERT_TRUE(test::wait_until(
        [&] { return test::child<QLabel>(w, "status_label")->text() == "等待设备…"; }));

    ModalCloser closer;
    w.reload_themes();
    test::child<QComboBox>(w, "display_mode_combo")->setCurrentIndex(1);
    ASSERT_EQ(closer.count(), 2);
    EXPECT_EQ(closer.seen[0].title, "提示");
    EXPECT_EQ(closer.seen[0].text, i18n::tq("stop_before_rescan"));
    EXPECT_EQ(closer.seen[1].text, i18n::tq("stop_before_mode"));
    EXPECT_EQ(test::child<QComboBox>(w, "display_mode_combo")->currentIndex(), 0);
    EXPECT_EQ(settings.theme_id, "classic_portrait");

    test::child<QComboBox>(w, "lang_combo")->setCurrentIndex(1);
    EXPECT_EQ(test::child<QPushButton>(w, "start_btn")->text(), "Start");
    EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(), "等待设备…");

    fake->plug(1, FakeSdk::ready(90, 160));
    gate.open();
    ASSERT_TRUE(wait_for_frames(1));
    w.stop_stream();
    ASSERT_TRUE(test::wait_stream_end(w));
    EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(), "Ready");
}

TEST_F(Streaming, ShutdownStopsTheWorkerAndTheSdkAndSaves) {
    MainWindow& w = open_streaming();
    w.start_stream();
    ASSERT_TRUE(wait_for_frames(1));
    settings.interval = 0.2;

    w.shutdown();
    EXPECT_TRUE(MainWindowTestAccess::worker(w)->stop_requested());
    EXPECT_EQ(fake->calls("stop"), 1);
    EXPECT_EQ(test::saved_settings().interval, 0.2);
    ASSERT_TRUE(test::wait_until([&] { return !w.has_running_workers(); }));
    w.shutdown();
    EXPECT_EQ(fake->calls("stop"), 1);
}

// The vendor's package failing in another way than its own error type when
// it switches on its screen processing or stops: the stream still starts,
// and Quit still saves the settings.
TEST_F(Streaming, SdkFailuresOfAnyKindInScreenProcessorAndStopAreHarmless) {
    MainWindow& w = open_streaming();
    fake->set_hook([](const std::string& op) {
        if (op == "enable_sdk_screen_processor" || op == "stop") {
            throw std::runtime_error("tarrow." + op + ": RuntimeError: firmware says no");
        }
    });
    w.start_stream();
    ASSERT_TRUE(wait_for_frames(1));
    settings.interval = 0.2;

    w.shutdown();
    EXPECT_EQ(fake->calls("stop"), 1);
    EXPECT_EQ(test::saved_settings().interval, 0.2);
    EXPECT_FALSE(MainWindowTestAccess::device(w).started());
}

class Preview : public test::WindowTest {
protected:
    // A theme whose renders are counted and, while `hold` is set, wait for
    // the test to let them go.
    void add_counting_theme(bool hold, const std::string& render_body = {}) {
        test::run_python(std::string("import builtins, threading\n"
                                     "builtins.lumetra_renders = 0\n"
                                     "builtins.lumetra_gate = threading.Event()\n") +
                         (hold ? "" : "builtins.lumetra_gate.set()\n"));
        themes.write("classic_portrait.py", R"(
import builtins
from PIL import Image
from app.themes.base import Theme
class Counted(Theme):
    id = 'classic_portrait'; name = 'Counted'; width = 90; height = 160
    def render(self, snap, now, t=0.0):
        builtins.lumetra_gate.wait(30)
        builtins.lumetra_renders += 1
)" + render_body + R"(
        return Image.new('RGB', (90, 160), (200, 40, 40))
)");
    }
    static int renders() {
        pybind11::gil_scoped_acquire gil;
        return pybind11::eval("__import__('builtins').lumetra_renders").cast<int>();
    }
    static void release() { test::run_python("__import__('builtins').lumetra_gate.set()\n"); }
};

TEST_F(Preview, RequestsWhileOneRunsAreDropped) {
    add_counting_theme(true);
    MainWindow& w = open();
    test::process_events();  // the deferred first preview starts
    ASSERT_TRUE(MainWindowTestAccess::preview_worker(w));
    PreviewWorker* running = MainWindowTestAccess::preview_worker(w);
    w.refresh_preview();
    w.refresh_preview();
    EXPECT_EQ(MainWindowTestAccess::preview_worker(w), running);
    EXPECT_EQ(w.findChildren<PreviewWorker*>().size(), 1);

    release();
    ASSERT_TRUE(
        test::wait_until([&] { return test::child<PreviewPane>(w, "preview")->has_image(); }));
    settle();
    EXPECT_EQ(renders(), 1);
    EXPECT_FALSE(MainWindowTestAccess::preview_worker(w));
    EXPECT_EQ(test::child<PreviewPane>(w, "preview")->aspect_w(), 90);
    EXPECT_TRUE(test::child<QLabel>(w, "source_label")->text().startsWith("数据源："));
}

TEST_F(Preview, LiveTimerRequestsPreviewsOnlyWhileOnAndSeen) {
    add_counting_theme(false);
    settings.live_preview = true;
    MainWindow& w = open();
    settle();
    // In the tray nobody sees a preview: none is drawn.
    EXPECT_FALSE(test::child<QTimer>(w, "preview_timer")->isActive());
    EXPECT_EQ(test::child<QTimer>(w, "preview_timer")->interval(), 1200);
    const int hidden = renders();
    // No tick comes during the test: a render is the one at once.
    test::child<QTimer>(w, "preview_timer")->setInterval(60000);
    w.show();
    EXPECT_TRUE(test::child<QTimer>(w, "preview_timer")->isActive());
    settle();
    EXPECT_EQ(renders(), hidden + 1) << "none at once on coming into sight";
    w.setWindowState(Qt::WindowMinimized);
    test::process_events();
    EXPECT_FALSE(test::child<QTimer>(w, "preview_timer")->isActive());
    w.setWindowState(Qt::WindowNoState);
    test::process_events();
    EXPECT_TRUE(test::child<QTimer>(w, "preview_timer")->isActive());

    test::child<QCheckBox>(w, "live_preview_cb")->setChecked(false);
    EXPECT_FALSE(test::child<QTimer>(w, "preview_timer")->isActive());
    EXPECT_FALSE(test::saved_settings().live_preview);
    test::child<QCheckBox>(w, "live_preview_cb")->setChecked(true);
    EXPECT_TRUE(test::child<QTimer>(w, "preview_timer")->isActive());
    EXPECT_TRUE(test::saved_settings().live_preview);

    // The wiring, without waiting 1.2 s per tick.
    test::child<QTimer>(w, "preview_timer")->setInterval(1);
    ASSERT_TRUE(test::wait_until([&] { return renders() >= 3; }));
}

// A picture that came while the window was in the tray is kept reduced to
// the pane; shown, the window draws a fresh one at full size.
TEST_F(Preview, PictureKeptReducedInTheTrayIsDrawnAfreshWhenShown) {
    add_counting_theme(false);
    settings.live_preview = false;
    MainWindow& w = open();
    settle();
    PreviewPane* pane = test::child<PreviewPane>(w, "preview");
    QImage frame(720, 1280, QImage::Format_RGB888);
    frame.fill(Qt::green);
    MainWindowTestAccess::show_pil(w, frame);
    ASSERT_TRUE(pane->reduced());
    const int before = renders();

    w.show();
    settle();
    EXPECT_EQ(renders(), before + 1);
    EXPECT_FALSE(pane->reduced());
    EXPECT_EQ(pane->source().size(), QSize(90, 160));
    EXPECT_EQ(pane->source().pixelColor(45, 80), QColor(200, 40, 40));
}

TEST_F(Preview, RenderFailureShowsInTheStatusLine) {
    add_counting_theme(false, "        raise RuntimeError('ink ran out')\n");
    MainWindow& w = open();
    ASSERT_TRUE(test::wait_until(
        [&] { return test::child<QLabel>(w, "status_label")->text() == "预览失败：ink ran out"; }));
    EXPECT_FALSE(test::child<PreviewPane>(w, "preview")->has_image());
}

TEST_F(Preview, UnconvertibleImageKeepsThePreviousPicture) {
    add_theme("classic_portrait", 90, 160);
    MainWindow& w = open();
    settle();
    QImage red(90, 160, QImage::Format_RGB888);
    red.fill(Qt::red);
    MainWindowTestAccess::show_pil(w, red);
    ASSERT_TRUE(test::child<PreviewPane>(w, "preview")->has_image());
    EXPECT_EQ(test::child<PreviewPane>(w, "preview")->source().cacheKey(), red.cacheKey());

    MainWindowTestAccess::show_pil(w, QImage());
    EXPECT_TRUE(test::child<QLabel>(w, "status_label")
                    ->text()
                    .startsWith(i18n::tq("preview_show_fail", {{"msg", ""}})));
    EXPECT_TRUE(test::child<PreviewPane>(w, "preview")->has_image());
    EXPECT_EQ(test::child<PreviewPane>(w, "preview")->source().cacheKey(), red.cacheKey());
}

// The usual state of a monitor that runs all day: the window hidden in the
// tray (or minimized) while frames come. The pane keeps the latest picture
// as it came and scales nothing until the window is seen again, which then
// shows that picture.
TEST_F(Preview, UnseenWindowKeepsTheLatestPictureAndScalesItWhenShown) {
    add_theme("classic_portrait", 90, 160);
    MainWindow& w = open();
    settle();
    PreviewPane* pane = test::child<PreviewPane>(w, "preview");
    const auto frame = [](QColor colour) {
        QImage image(90, 160, QImage::Format_RGB888);
        image.fill(colour);
        return image;
    };
    const auto shown = [&] {
        const QImage image = pane->label->pixmap().toImage();
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    };

    const QImage red = frame(Qt::red);
    MainWindowTestAccess::show_pil(w, red);
    MainWindowTestAccess::show_pil(w, frame(Qt::green));
    const QImage blue = frame(Qt::blue);
    MainWindowTestAccess::show_pil(w, blue);
    EXPECT_EQ(pane->source().cacheKey(), blue.cacheKey()) << "kept as it came, not copied";
    EXPECT_EQ(pane->scaled_count(), 0);
    EXPECT_TRUE(pane->label->pixmap().isNull());

    w.show();
    settle();
    EXPECT_GE(pane->scaled_count(), 1);
    EXPECT_EQ(shown(), QColor(Qt::blue));
    const QSize picture = pane->label->pixmap().size();
    EXPECT_LE(picture.width(), pane->width() - 2 * PreviewPane::BORDER);
    EXPECT_LE(picture.height(), pane->height() - 2 * PreviewPane::BORDER);
    EXPECT_NEAR(double(picture.width()) / picture.height(), 90.0 / 160.0, 0.01);

    // Seen, each picture is scaled once.
    const long long seen = pane->scaled_count();
    MainWindowTestAccess::show_pil(w, red);
    EXPECT_EQ(pane->scaled_count(), seen + 1);
    EXPECT_EQ(shown(), QColor(Qt::red));

    w.showMinimized();
    test::process_events();
    EXPECT_TRUE(pane->label->pixmap().isNull()) << "no scaled picture is kept for nobody";
    MainWindowTestAccess::show_pil(w, frame(Qt::green));
    EXPECT_EQ(pane->scaled_count(), seen + 1);
    w.showNormal();
    test::process_events();
    EXPECT_EQ(shown(), QColor(Qt::green));

    w.hide();
    MainWindowTestAccess::show_pil(w, blue);
    EXPECT_TRUE(pane->label->pixmap().isNull());
    const long long hidden = pane->scaled_count();
    MainWindowTestAccess::show_pil(w, red);
    EXPECT_EQ(pane->scaled_count(), hidden);
    w.show();
    settle();
    EXPECT_EQ(shown(), QColor(Qt::red));
}

// The line itself is composed in core (metrics_source_test); the window
// shows it for the sample's source, with the hub's sensors after a local one.
TEST_F(Preview, SourceLineNamesTheSource) {
    add_theme("classic_portrait", 90, 160);
    MainWindow& w = open();
    struct Case {
        const char* source;
        const char* zh;
        const char* en;
    };
    const Case cases[] = {
        {"本地", "数据源：本地：", "Data source: Local: "},
        {"LOCAL", "数据源：本地：", "Data source: Local: "},
        {"AIDA64", "数据源：AIDA64", "Data source: AIDA64"},
        {"aida64", "数据源：AIDA64", "Data source: AIDA64"},
        {"mock", "数据源：模拟：", "Data source: Mock: "},
        {"模拟", "数据源：模拟：", "Data source: Mock: "},
        {"Sensor Box", "数据源：Sensor Box", "Data source: Sensor Box"},
    };
    for (const auto& lang : {"zh_CN", "en_US"}) {
        i18n::set_language(lang);
        for (const auto& c : cases) {
            SysSnapshot sample;
            sample.source = c.source;
            const std::string text = MainWindowTestAccess::source_text(w, sample).toStdString();
            const std::string expected = std::string(lang) == "zh_CN" ? c.zh : c.en;
            if (expected.ends_with(' ') || expected.ends_with("\uFF1A"))
                EXPECT_TRUE(text.starts_with(expected)) << text;
            else
                EXPECT_EQ(text, expected);
        }
    }
}

}  // namespace
}  // namespace lumetra
