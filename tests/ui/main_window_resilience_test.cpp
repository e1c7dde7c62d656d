// Theme scripts that break, hang or lie cost only themselves: the window
// starts beside them, stays responsive while one hangs, reports it, and
// goes on with the other themes.
#include "app/core/stream/stream_worker.h"
#include "app/core/text/i18n.h"
#include "app/script/deadline.h"
#include "app/ui/main_window.h"
#include "app/ui/preview_pane.h"
#include "fake_clock.h"
#include "gui_support.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include <unistd.h>

namespace lumetra {
namespace {

using i18n::tq;

constexpr QRgb CLASSIC = qRgb(30, 60, 90);  // what test::theme_class draws

class Resilience : public test::WindowTest {
protected:
    void copy_fixture(const char* name) {
        ASSERT_TRUE(QFile::copy(QString(LUMETRA_TEST_FIXTURES) + "/themes/" + name,
                                themes.themes() + "/" + name));
    }

    // The colour in the middle of the picture the preview pane holds (the
    // window is not shown, so the pane scales nothing for its label).
    QRgb shown() const {
        const QImage img = test::child<PreviewPane>(*win, "preview")->source();
        return img.isNull() ? 0 : img.pixel(img.width() / 2, img.height() / 2) | 0xff000000;
    }

    void pick(const std::string& id) {
        for (int row = 0; row < test::child<QListWidget>(*win, "list")->count(); ++row) {
            if (test::child<QListWidget>(*win, "list")
                    ->item(row)
                    ->data(Qt::UserRole)
                    .toString()
                    .toStdString() == id) {
                test::child<QListWidget>(*win, "list")->setCurrentRow(row);
                return;
            }
        }
        ADD_FAILURE() << "no row for " << id;
    }

    // Moves the clock on until the status line shows `text`.
    bool status_becomes(const QString& text, double step_s = 0.25) {
        return test::advance_until(
            fake_clock.clock,
            [&] {
                test::process_events();
                return test::child<QLabel>(*win, "status_label")->text() == text;
            },
            step_s);
    }

    // Times one click on an orientation button, in real milliseconds.
    qint64 click_orientation(int angle) {
        QElapsedTimer timer;
        timer.start();
        test::orient_radio(*win, angle)->click();
        return timer.elapsed();
    }

    // Hands gil_render.py the pipe whose read keeps Python's lock.
    void hold_python() {
        ASSERT_EQ(::pipe(_hold_fds), 0);
        test::run_python(
            "import builtins\nbuiltins.lumetra_hold_fd = " + std::to_string(_hold_fds[0]) + "\n");
    }

    // Enough bytes for every render the window still asks for, so that no
    // thread keeps Python, whatever way the test ends.
    void release_python() {
        if (_hold_fds[1] < 0) return;
        const std::string bytes(64, 'x');
        ASSERT_EQ(::write(_hold_fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    void TearDown() override {
        release_python();
        test::WindowTest::TearDown();
    }

    ~Resilience() override {
        for (const int fd : _hold_fds) {
            if (fd >= 0) ::close(fd);
        }
    }

    test::ScopedFakeClock fake_clock;
    int _hold_fds[2] = {-1, -1};
};

// The program starts and lists the good themes beside a theme without a
// name, one whose id is a number and one that never finishes loading; the
// window is up while they load, and the status line names the failures.
TEST_F(Resilience, StartsAndListsTheGoodThemesBesideBrokenOnes) {
    add_theme("classic_portrait", 90, 160);
    add_theme("wide", 160, 90);
    for (const char* name : {"nameless.py", "id_number.py", "loops_at_import.py"}) {
        copy_fixture(name);
    }
    // Imported beforehand, so that the load deadline measures the scripts.
    test::run_python("import PIL.Image, PIL.ImageDraw\n");
    test::ModalCloser closer;
    MainWindow::Services services;
    services.device = std::make_unique<DeviceService>(std::make_unique<test::FakeSdk>());
    services.watch_themes = watch_themes;
    win = std::make_unique<MainWindow>(settings, std::move(services));
    // The import loop holds the discovery until the clock passes its
    // deadline: the window exists before it and says that themes load.
    EXPECT_TRUE(win->themes_loading());
    EXPECT_EQ(test::child<QLabel>(*win, "status_label")->text(), tq("themes_loading"));
    // ... and the preview pane agrees: no "nothing to preview" yet.
    EXPECT_EQ(test::child<PreviewPane>(*win, "preview")->label->text(), tq("preview_loading"));
    EXPECT_EQ(test::child<QListWidget>(*win, "list")->count(), 0);
    EXPECT_FALSE(test::child<QPushButton>(*win, "reload_btn")->isEnabled());

    ASSERT_TRUE(test::advance_until(
        fake_clock.clock,
        [&] {
            test::process_events();
            return !win->themes_loading();
        },
        0.25));
    test::process_events();
    EXPECT_EQ(closer.count(), 0);
    ASSERT_EQ(test::child<QListWidget>(*win, "list")->count(), 2);
    EXPECT_EQ(test::child<QListWidget>(*win, "list")->item(0)->data(Qt::UserRole).toString(),
              "classic_portrait");
    EXPECT_EQ(test::child<QListWidget>(*win, "list")->item(1)->data(Qt::UserRole).toString(),
              "wide");
    EXPECT_EQ(MainWindowTestAccess::current(*win)->id(), "classic_portrait");
    const std::string detail =
        "id_number.py: theme 'id' must be str, not int; loops_at_import.py: " +
        i18n::t("load_timeout", {{"seconds", "5"}}) + "; nameless.py: theme has no 'name'";
    EXPECT_EQ(test::child<QLabel>(*win, "status_label")->text(),
              tq("theme_load_warn", {{"detail", detail}}));
    EXPECT_TRUE(test::child<QPushButton>(*win, "reload_btn")->isEnabled());

    settle();

    // Rescan keeps the whole list, whatever order the broken files take.
    themes.write("aaa_nameless.py",
                 "from app.themes.base import Theme\n"
                 "class X(Theme):\n    id = 'x'\n    width = 1\n    height = 1\n"
                 "    def render(self, s, n, t=0.0): return None\n");
    test::child<QPushButton>(*win, "reload_btn")->click();
    EXPECT_TRUE(win->themes_loading());
    ASSERT_TRUE(test::advance_until(
        fake_clock.clock,
        [&] {
            test::process_events();
            return !win->themes_loading();
        },
        0.25));
    EXPECT_EQ(test::child<QListWidget>(*win, "list")->count(), 2);
    // The author who pressed Rescan reads the new file's fault beside the count.
    EXPECT_TRUE(test::child<QLabel>(*win, "status_label")
                    ->text()
                    .startsWith(tq("rescanned", {{"count", 2}})));
    EXPECT_TRUE(test::child<QLabel>(*win, "status_label")
                    ->text()
                    .contains("aaa_nameless.py: theme has no 'name'"))
        << test::child<QLabel>(*win, "status_label")->text().toStdString();
}

// A script whose loading waits in C code cannot be interrupted: the
// discovery leaves it behind with an error line and loads the scripts
// after it on a new thread.
TEST_F(Resilience, LoadStuckInCIsSkipped) {
    test::run_python(
        "import builtins, threading, PIL.Image\n"
        "builtins.lumetra_release = threading.Event()\n");
    add_theme("classic_portrait", 90, 160);
    add_theme("zz_after", 90, 160);
    copy_fixture("stuck_at_import.py");
    MainWindow::Services services;
    services.device = std::make_unique<DeviceService>(std::make_unique<test::FakeSdk>());
    services.watch_themes = watch_themes;
    win = std::make_unique<MainWindow>(settings, std::move(services));
    ASSERT_TRUE(test::advance_until(
        fake_clock.clock,
        [&] {
            test::process_events();
            return !win->themes_loading();
        },
        0.1));
    ASSERT_EQ(test::child<QListWidget>(*win, "list")->count(), 2);
    EXPECT_EQ(test::child<QListWidget>(*win, "list")->item(1)->data(Qt::UserRole).toString(),
              "zz_after");
    const std::string detail = "stuck_at_import.py: " + i18n::t("load_not_responding");
    EXPECT_EQ(test::child<QLabel>(*win, "status_label")->text(),
              tq("theme_load_warn", {{"detail", detail}}));
    EXPECT_TRUE(win->has_running_workers());  // the thread left behind

    test::run_python("import builtins\nbuiltins.lumetra_release.set()\n");
    ASSERT_TRUE(test::wait_until([&] { return !win->has_running_workers(); }));
    EXPECT_EQ(test::child<QListWidget>(*win, "list")->count(), 2);
}

// A theme whose render waits in C code, without Python's lock, is current:
// the window stays responsive, reports it, leaves it behind, and the other
// themes preview and stream.
TEST_F(Resilience, HungThemeCurrentCostsOnlyItself) {
    test::run_python("import builtins, threading\nbuiltins.lumetra_release = threading.Event()\n");
    add_theme("classic_portrait", 90, 160);
    copy_fixture("stuck_render.py");
    settings.theme_id = settings.style_theme_id = "stuck_render";
    MainWindow& w = open_on_fake_sdk();
    ASSERT_TRUE(test::wait_until([&] {
        return MainWindowTestAccess::preview_worker(w) &&
               MainWindowTestAccess::preview_worker(w)->render_since_s() > 0;
    }));

    EXPECT_LT(click_orientation(90), 200);
    EXPECT_EQ(test::saved_settings().orientation, 90);
    EXPECT_LT(click_orientation(0), 200);

    // Past its deadline and the grace the preview is reported and left
    // behind; no second thread is started for the same theme.
    ASSERT_TRUE(status_becomes(tq("theme_not_responding", {{"name", "Stuck in C"}})));
    EXPECT_FALSE(MainWindowTestAccess::preview_worker(w));
    w.refresh_preview();
    EXPECT_FALSE(MainWindowTestAccess::preview_worker(w));
    EXPECT_TRUE(w.has_running_workers());

    pick("classic_portrait");
    ASSERT_TRUE(test::wait_until([&] { return shown() == CLASSIC; }));

    // Streaming the hung theme: Stop comes back within the bounded wait.
    pick("stuck_render");
    w.start_stream();
    ASSERT_TRUE(test::wait_until([&] {
        return MainWindowTestAccess::worker(w) &&
               MainWindowTestAccess::worker(w)->render_since_s() > 0;
    }));
    ASSERT_TRUE(status_becomes(tq("theme_not_responding", {{"name", "Stuck in C"}})));
    test::child<QPushButton>(w, "stop_btn")->click();
    EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(), tq("stopping"));
    // The window's watch looks every _WATCH_INTERVAL_MS; called here
    // directly, it shows the bound to the tenth of a second.
    fake_clock.clock.advance(MainWindowTestAccess::STREAM_WAIT_MS / 1000.0 - 0.1);
    MainWindowTestAccess::watch_workers(w);
    EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(), tq("stopping"));
    EXPECT_FALSE(test::child<QPushButton>(w, "start_btn")->isEnabled());
    fake_clock.clock.advance(0.15);
    MainWindowTestAccess::watch_workers(w);
    EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(), tq("ready"));
    EXPECT_TRUE(test::child<QPushButton>(w, "start_btn")->isEnabled());
    EXPECT_TRUE(test::child<QListWidget>(w, "list")->isEnabled());

    // ... and another theme streams beside the stream left behind.
    pick("classic_portrait");
    w.start_stream();
    ASSERT_TRUE(test::wait_until([&] { return fake->sent_count() >= 1; }));
    w.stop_stream();
    ASSERT_TRUE(test::wait_until([&] { return !w.is_streaming(); }));

    test::run_python("import builtins\nbuiltins.lumetra_release.set()\n");
    settle();
    // The stream left behind sent nothing after its stop.
    test::process_events();
    EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(), tq("ready"));
}

// A render stuck in one C call that keeps Python's lock: the window never
// waits for it, and says that Python is held; once the lock is free, the
// other theme's preview appears.
TEST_F(Resilience, ThemeHoldingPythonDoesNotFreezeTheWindow) {
    hold_python();
    add_theme("classic_portrait", 90, 160);
    copy_fixture("gil_render.py");
    settings.theme_id = settings.style_theme_id = "gil_render";
    MainWindow& w = open_on_fake_sdk();
    ASSERT_TRUE(test::wait_until([&] {
        return MainWindowTestAccess::preview_worker(w) &&
               MainWindowTestAccess::preview_worker(w)->render_since_s() > 0;
    }));

    EXPECT_LT(click_orientation(270), 200);
    EXPECT_EQ(test::child<QLabel>(w, "res_label")->text(),
              tq("resolution", {{"value", "90×160 · 270°"}}));
    ASSERT_TRUE(status_becomes(tq("interpreter_busy")));
    EXPECT_TRUE(script::interpreter_blocked());

    pick("classic_portrait");
    EXPECT_EQ(MainWindowTestAccess::current(w)->id(), "classic_portrait");
    EXPECT_LT(click_orientation(0), 200);

    release_python();
    ASSERT_TRUE(test::wait_until([&] { return shown() == CLASSIC; }));
    EXPECT_TRUE(test::wait_until([&] { return !script::interpreter_blocked(); }));
    ASSERT_TRUE(test::wait_until([&] { return !w.has_running_workers(); }));
}

// Quit while a theme holds Python inside a C call: the settings are saved
// and the SDK, which the vendor's package reaches through Python, is left
// alone instead of waited for.
TEST_F(Resilience, QuitWhileAThemeHoldsPythonSavesAndLeavesTheSdkAlone) {
    hold_python();
    copy_fixture("gil_render.py");
    settings.theme_id = settings.style_theme_id = "gil_render";
    MainWindow& w = open_on_fake_sdk();
    MainWindowTestAccess::device(w).start_sdk();
    ASSERT_EQ(fake->calls("start"), 1);
    ASSERT_TRUE(test::wait_until([&] {
        return MainWindowTestAccess::preview_worker(w) &&
               MainWindowTestAccess::preview_worker(w)->render_since_s() > 0;
    }));
    ASSERT_TRUE(status_becomes(tq("interpreter_busy")));

    settings.live_preview = !settings.live_preview;
    w.shutdown();
    EXPECT_EQ(fake->calls("stop"), 0);
    EXPECT_EQ(AppSettings::load().live_preview, settings.live_preview);

    release_python();
    EXPECT_TRUE(test::wait_until([&] { return !script::interpreter_blocked(); }));
    ASSERT_TRUE(test::wait_until([&] { return !w.has_running_workers(); }));
}

// An image whose declared size disagrees with its pixels: a clear error in
// the status line, no crash.
TEST_F(Resilience, LyingImageGivesAClearError) {
    copy_fixture("lying_image.py");
    settings.theme_id = settings.style_theme_id = "lying_image";
    MainWindow& w = open();
    ASSERT_TRUE(test::wait_until(
        [&] { return test::child<QLabel>(w, "status_label")->text() != tq("ready"); }));
    EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(),
              tq("preview_show_fail", {{"msg",
                                        "render_frame returned no usable image: the image claims "
                                        "the size (4000, 3000) but its pixel data is 90x160"}}));
}

// A slow preview of a theme that is no longer current is dropped when it
// arrives, and the current theme's preview is asked for.
TEST_F(Resilience, StalePreviewIsDroppedAndTheCurrentOneAskedFor) {
    test::run_python("import builtins, threading\nbuiltins.lumetra_release = threading.Event()\n");
    add_theme("classic_portrait", 90, 160);
    copy_fixture("stuck_render.py");
    settings.theme_id = settings.style_theme_id = "stuck_render";
    MainWindow& w = open();
    ASSERT_TRUE(
        test::wait_until([&] { return MainWindowTestAccess::preview_worker(w) != nullptr; }));
    pick("classic_portrait");
    EXPECT_FALSE(test::child<PreviewPane>(w, "preview")->has_image());

    test::run_python("import builtins\nbuiltins.lumetra_release.set()\n");
    ASSERT_TRUE(test::wait_until([&] { return shown() == CLASSIC; }));
    settle();
    test::process_events();
    EXPECT_EQ(shown(), CLASSIC);
}

}  // namespace
}  // namespace lumetra
