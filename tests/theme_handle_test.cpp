/*
 * Tests how theme classes written in Python behave when driven from C++ through ThemeHandle. A
 * test writes a script into a temporary folder, has a ThemeCache discover it, then calls the
 * returned handles and compares images, attributes and error texts. Where a test needs to see what
 * the script received, the script stores it on its own object, and the test reads it back while
 * holding the GIL. The last test puts one handle under load from three threads at once.
 */
#include "app/core/metrics.h"
#include "app/script/interpreter.h"
#include "app/themes/loader.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace py = pybind11;

namespace lumetra {
namespace {

// Loads the themes of one script and returns them in discovery order.
class ThemeHandleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { script::start_interpreter(); }

    // Each call overwrites the same t.py, so a test may load several scripts in turn. The file is
    // closed before discovery so that the whole text is on disk when the cache reads it. Any load
    // error fails the test, so a script with odd attributes must still load cleanly.
    std::vector<ThemeHandle> load(const std::string& source) {
        QFile f(dir.path() + "/t.py");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(source.data(), static_cast<qint64>(source.size()));
        f.close();
        cache.set_themes_path(dir.path());
        auto themes = cache.discover_themes(true);
        EXPECT_TRUE(cache.last_errors().empty()) << cache.last_errors().front();
        return themes;
    }

    // Declared before the cache, so the folder outlives it: members are destroyed in reverse
    // order.
    QTemporaryDir dir;
    ThemeCache cache;
    const QDateTime now{QDate(2026, 5, 17), QTime(9, 41, 30)};
};

// Base does not derive from Theme and is not counted among the themes found. Listed first in
// "(Base, Theme)", its attributes win over Theme's. The closing line break lets a class be
// appended at column zero.
constexpr const char* HEADER = R"(
from PIL import Image
from app.themes.base import Theme

class Base:
    name = "n"
    width = 8
    height = 4
    def render(self, snap, now, t=0.0):
        return Image.new("RGB", (self.width, self.height), (1, 2, 3))
)";

TEST_F(ThemeHandleTest, RenderPassesSampleTimeAndOrientation) {
    // Overrides render_frame itself and returns a greyscale 3 x 2 image, so the checks cover both
    // the conversion to RGB888 and a size that differs from the declared 8 x 4.
    auto themes = load(std::string(HEADER) + R"(
class Echo(Base, Theme):
    id = "echo"
    def render_frame(self, snap, now, t=0.0, *, orient=0):
        self.seen = (snap.cpu_usage, snap.disks, now.isoformat(), t, orient)
        return Image.new("L", (3, 2), 200)
)");
    ASSERT_EQ(themes.size(), 1u);
    SysSnapshot snap;
    snap.cpu_usage = 42.5;
    snap.disks = {{"C:/", 12.0}};
    const QImage frame = themes[0].render_frame(snap, now, 1.25, 270);
    EXPECT_EQ(frame.size(), QSize(3, 2));
    EXPECT_EQ(frame.format(), QImage::Format_RGB888);
    EXPECT_EQ(frame.pixel(2, 1), qRgb(200, 200, 200));
    // Reading the Python object needs the GIL, held until the temporaries made below are gone.
    py::gil_scoped_acquire gil;
    EXPECT_EQ(py::repr(themes[0].object().attr("seen")).cast<std::string>(),
              "(42.5, [('C:/', 12.0)], '2026-05-17T09:41:30', 1.25, 270)");
}

TEST_F(ThemeHandleTest, ScriptFailuresBecomeThemeErrors) {
    struct Case {
        // Placed after eight spaces as the body of render, so it must fit on one line.
        const char* body;
        const char* message;
    };
    // SystemExit and KeyboardInterrupt do not derive from Python's Exception, yet they too must
    // arrive as a ThemeError carrying their text.
    const std::vector<Case> cases = {
        {"raise ValueError('sensor table empty')", "sensor table empty"},
        {"return None", "render_frame returned no usable image: expected a PIL.Image.Image, got NoneType"},
        {"return 'frame'", "render_frame returned no usable image: expected a PIL.Image.Image, got str"},
        {"import sys; sys.exit(2)", "2"},
        {"raise KeyboardInterrupt('stop')", "stop"},
    };
    for (const auto& c : cases) {
        auto themes = load(std::string(HEADER) + "class Bad(Base, Theme):\n    id = 'bad'\n"
                           "    def render(self, snap, now, t=0.0):\n        " + c.body + "\n");
        ASSERT_EQ(themes.size(), 1u) << c.body;
        try {
            themes[0].render_frame(SysSnapshot{}, now, 0.0, 0);
            ADD_FAILURE() << "no error for: " << c.body;
        } catch (const ThemeError& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.body;
        }
    }
    // The interpreter is unharmed: a good theme still renders.
    auto good = load(std::string(HEADER) + "class Good(Base, Theme):\n    id = 'good'\n");
    EXPECT_EQ(good[0].render_frame(SysSnapshot{}, now, 0.0, 0).size(), QSize(8, 4));
}

TEST_F(ThemeHandleTest, AttributesDefaultsAndPreferredOrientation) {
    auto themes = load(std::string(HEADER) + R"(
class Plain(Base, Theme):
    id = "plain"

class Turned(Base, Theme):
    id = "turned"
    description = None
    preferred_orientation = 90

class Odd(Base, Theme):
    id = "odd"
    preferred_orientation = 45

class NoPref(Base, Theme):
    id = "nopref"
    preferred_orientation = None

class Broken(Base, Theme):
    id = 7
    width = "wide"
)");
    ASSERT_EQ(themes.size(), 5u);  // code-point order: Broken, NoPref, Odd, Plain, Turned
    const ThemeHandle& broken = themes[0];
    // The class was discovered without an error despite its wrong types; they surface only when
    // the attribute is read.
    EXPECT_THROW(broken.id(), ThemeError);
    try {
        broken.width();
        ADD_FAILURE();
    } catch (const ThemeError& e) {
        EXPECT_EQ(std::string(e.what()), "theme 'width' must be int, not str");
    }
    // None gives no preference, while 45, which is not a quarter turn, gives 0.
    EXPECT_EQ(themes[1].preferred_orientation(), std::nullopt);
    EXPECT_EQ(themes[2].preferred_orientation(), 0);
    const ThemeHandle& plain = themes[3];
    EXPECT_EQ(plain.description(), "");
    EXPECT_EQ(plain.resolution_label(), "8\u00d74");
    // Asking for a quarter turn leaves this canvas at 8 x 4, not 4 x 8.
    EXPECT_EQ(plain.canvas_size(90), std::make_pair(8, 4));
    EXPECT_EQ(plain.preferred_orientation(), std::nullopt);
    EXPECT_EQ(themes[4].preferred_orientation(), 90);
    EXPECT_EQ(themes[4].description(), "");
}

TEST_F(ThemeHandleTest, SlideshowHookGetsACopy) {
    auto themes = load(std::string(HEADER) + R"(
class Hooked(Base, Theme):
    id = "hooked"
    def apply_slideshow_settings(self, settings):
        self.kept = settings
        settings.slideshow_mode = "changed by the script"
)");
    AppSettings settings;
    settings.slideshow_folder = "D:\\照片";
    themes[0].apply_slideshow_settings(settings);
    // Still the default, since the script's assignment changed only its copy.
    EXPECT_EQ(settings.slideshow_mode, "sequential");
    py::gil_scoped_acquire gil;
    EXPECT_EQ(themes[0].object().attr("kept").attr("slideshow_folder").cast<std::string>(), "D:\\照片");
}

// Two workers render the same object while the GUI thread pushes settings
// into it and reads its attributes: every call takes the GIL, nothing else.
TEST_F(ThemeHandleTest, ConcurrentRenderHookAndAttributes) {
    auto themes = load(std::string(HEADER) + R"(
import threading
class Busy(Base, Theme):
    id = "busy"
    count = 0
    def render(self, snap, now, t=0.0):
        self.count += 1
        return Image.new("RGBA", (16, 9), (self.count % 256, 0, 0, 255))
    def apply_slideshow_settings(self, settings):
        self.interval = settings.slideshow_interval_s
)");
    const ThemeHandle theme = themes[0];
    std::atomic<int> failures{0};
    std::atomic<bool> stop{false};
    // Catches everything, because an exception leaving a std::thread's function ends the process.
    // Each thread reuses its own image over 200 renders.
    auto render = [&] {
        QImage out;
        for (int i = 0; i < 200; ++i) {
            try {
                theme.render_frame(SysSnapshot{}, now, 0.1 * i, 0, out);
                if (out.size() != QSize(16, 9)) ++failures;
            } catch (...) {
                ++failures;
            }
        }
    };
    std::thread a(render);
    std::thread b(render);
    std::thread gui([&] {
        AppSettings s;
        while (!stop.load()) {
            theme.apply_slideshow_settings(s);
            if (theme.id() != "busy" || theme.resolution_label() != "8\u00d74") ++failures;
        }
    });
    // The renderers are joined before stop is set, so the third thread keeps calling for as long
    // as they run. Holding the GIL across these joins would deadlock, as the threads need it to
    // finish.
    a.join();
    b.join();
    stop = true;
    gui.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace lumetra
