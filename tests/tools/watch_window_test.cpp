#include "tools/watch_window.h"
#include "app/control/theme_folder_watch.h"
#include "app/script/interpreter.h"
#include "app/themes/loader.h"
#include "tools/watch_renderer.h"

#include "fake_clock.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <string>

namespace py = pybind11;

namespace lumetra::tools {
namespace {

// A 90 x 160 theme in one colour, shown on a 320 x 180 screen mounted a
// quarter turn; `extra` runs at the start of each render.
std::string theme_source(const char* colour, const std::string& extra = "") {
    return std::string(R"(
import os, sys
from PIL import Image
from app.themes.base import Theme

class T(Theme):
    id = "t"
    name = "T"
    width = 90
    height = 160

    def render(self, snap, now, t=0.0):
)") + (extra.empty() ? "" : "        " + extra + "\n") +
           "        return Image.new(\"RGB\", (self.width, self.height), " + colour + ")\n";
}

// Runs the event loop until `done` holds or 20 s of real time pass: the
// frames come from the renderer's thread.
template <class Pred>
bool wait_until(Pred done) {
    QDeadlineTimer deadline(20000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class WatchWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { script::start_interpreter(); }

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        theme_cache().set_themes_path(dir.path());
    }
    void TearDown() override { theme_cache().set_themes_path({}); }

    // As editors save: a temporary file renamed over the script.
    void save(const std::string& source) {
        const QString tmp = dir.filePath(".t.py.swp");
        test::write_all(tmp, QByteArray::fromStdString(source));
        QFile::remove(dir.filePath("t.py"));
        ASSERT_TRUE(QFile::rename(tmp, dir.filePath("t.py")));
    }

    // What the folder's watcher reports, and the settling on the fake clock.
    void settle(WatchSession& session) {
        session.folder_watch()._note_change();
        fake.clock.advance(ThemeFolderWatch::SETTLE_S + 0.05);
        ASSERT_TRUE(session.folder_watch().poll());
    }

    static QRgb centre(WatchWindow& window) {
        const QImage shot = window.grab().toImage();
        return shot.pixel(shot.width() / 2, shot.height() / 2);
    }

    QTemporaryDir dir;
    test::ScopedFakeClock fake;
    const WatchTarget target{"t", 320, 180, 90, {}};
};

TEST_F(WatchWindowTest, RedrawsOnSaveAndDrawsAnErrorOverTheLastGoodFrame) {
    save(theme_source("(200, 0, 0)"));
    WatchSession session(target, 60.0, dir.path());
    WatchWindow window(session.renderer());
    window.show();
    EXPECT_EQ(window.windowTitle(), "lumetra-theme watch: t — loading");
    session.start();
    ASSERT_TRUE(wait_until([&] { return session.renderer().frames() == 1; }));
    // The device's buffer, shown whole: small frames keep their size.
    EXPECT_EQ(session.renderer().frame().size(), QSize(320, 180));
    EXPECT_EQ(window.size(), QSize(320, 180));
    EXPECT_EQ(window.windowTitle(), "lumetra-theme watch: t — ok");
    EXPECT_EQ(centre(window), qRgb(200, 0, 0));

    save(theme_source("(0, 0, 200)"));
    settle(session);
    ASSERT_TRUE(wait_until([&] { return session.renderer().loads() == 2; }));
    EXPECT_EQ(centre(window), qRgb(0, 0, 200));

    save(theme_source("(0, 0, 200)", "1 / 0"));
    settle(session);
    ASSERT_TRUE(wait_until([&] { return session.renderer().loads() == 3; }));
    EXPECT_EQ(window.windowTitle(), "lumetra-theme watch: t — error: t.py:13: division by zero");
    // The last good frame stays, the error's band over part of it.
    const QImage shot = window.grab().toImage();
    int blue = 0;
    for (int x = 0; x < shot.width(); ++x)
        blue += shot.pixel(x, shot.height() / 2) == qRgb(0, 0, 200);
    EXPECT_GT(blue, 0);
    EXPECT_LT(blue, shot.width());

    save(theme_source("(0, 200, 0)"));
    settle(session);
    ASSERT_TRUE(wait_until([&] { return session.renderer().loads() == 4; }));
    EXPECT_EQ(window.windowTitle(), "lumetra-theme watch: t — ok");
    EXPECT_EQ(centre(window), qRgb(0, 200, 0));
}

TEST_F(WatchWindowTest, SizesALargeFrameToFitTheScreen) {
    // A 720 x 1280 panel on a 1366 x 768 laptop: 60 % of the height.
    EXPECT_EQ(WatchWindow::fitted_size({720, 1280}, {1366, 768}), QSize(259, 461));
    // A wide panel is held by the width.
    EXPECT_EQ(WatchWindow::fitted_size({1920, 480}, {1366, 768}), QSize(1093, 273));
    EXPECT_EQ(WatchWindow::fitted_size({320, 180}, {1366, 768}), QSize(320, 180));
}

// A theme stuck in one C call: the window keeps answering and says so, a
// save that fixes the script is drawn on a fresh thread, and the watch ends
// without waiting for the stuck one.
TEST_F(WatchWindowTest, AThemeStuckInCNeitherFreezesNorHoldsTheWatch) {
    const std::string entered = QDir(dir.path()).filePath("entered").toStdString();
    std::string enter;
    py::object gate;
    {
        py::gil_scoped_acquire gil;
        enter = "open(" + py::repr(py::str(entered)).cast<std::string>() + ", 'w').close()";
        gate = py::module_::import("threading").attr("Event")();
        py::module_::import("sys").attr("modules")["watch_test_gate"] =
            py::module_::import("types").attr("SimpleNamespace")(py::arg("gate") = gate);
    }
    save(theme_source("(200, 0, 0)", enter + "; __import__('watch_test_gate').gate.wait()"));
    WatchSession session(target, 60.0, dir.path());
    WatchWindow window(session.renderer());
    window.show();
    session.start();
    ASSERT_TRUE(wait_until([&] { return QFile::exists(QString::fromStdString(entered)); }));

    // Past the load's deadline and the grace for an interrupted script.
    fake.clock.advance(LOAD_DEADLINE_S + RENDER_DEADLINE_S + 1.5);
    session.renderer().check();
    EXPECT_TRUE(session.renderer().busy());
    EXPECT_TRUE(window.windowTitle().startsWith("lumetra-theme watch: t — not responding"))
        << window.windowTitle().toStdString();

    save(theme_source("(0, 200, 0)"));
    settle(session);
    ASSERT_TRUE(wait_until([&] { return session.renderer().frames() == 1; }));
    EXPECT_EQ(window.windowTitle(), "lumetra-theme watch: t — ok");
    EXPECT_EQ(centre(window), qRgb(0, 200, 0));

    // Stuck again: ending the watch does not wait for the script.
    save(theme_source("(0, 0, 200)", "__import__('watch_test_gate').gate.wait()"));
    settle(session);
    ASSERT_TRUE(wait_until([&] { return session.renderer().busy(); }));
    window.close();
    EXPECT_FALSE(session.renderer().stop(0.5));

    {
        py::gil_scoped_acquire gil;
        gate.attr("set")();
        gate = py::object();
    }
    // The released threads draw on; the test ends once they have, since
    // ending the process under them would pull Qt away from their frames.
    EXPECT_TRUE(wait_until([&] { return session.renderer().running_threads() == 0; }));
}

}  // namespace
}  // namespace lumetra::tools
