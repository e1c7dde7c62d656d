/*
 * Small Python theme scripts are written to a temporary folder, loaded through a ThemeCache, and
 * the resulting ThemeHandle objects are then rendered, queried and given settings. The temporary
 * folder and the cache are new for each test, while the interpreter is started once and shared, so
 * a test that alters interpreter state has to put it back. Calls on a handle are made without the
 * GIL held by the test; a scope that takes the GIL is opened only where a test touches the Python
 * object behind the handle or runs Python code itself. Tests that need a second thread join it
 * before they read its plain, non-atomic results.
 */
#include "app/core/metrics/metrics.h"
#include "app/core/text/i18n.h"
#include "app/script/interpreter.h"
#include "app/themes/loader.h"

#include "fake_clock.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace lumetra {
namespace {

// Loads the themes of one script and returns them in discovery order.
class ThemeHandleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { script::start_interpreter(); }

    // Writes the source to the same t.py each time, so a second call within a test replaces the
    // previous script. A script that is meant to fail at load cannot go through here, because any
    // load error fails the test.
    std::vector<ThemeHandle> load(const std::string& source) {
        QFile f(dir.path() + "/t.py");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(source.data(), static_cast<qint64>(source.size()));
        // Closing flushes the buffered text; discovery opens the file by path and could otherwise
        // read an incomplete script.
        f.close();
        cache.set_themes_path(dir.path());
        // Forced, because the cache would otherwise answer a second load in the same test with the
        // themes of the first script.
        auto themes = cache.discover_themes(true);
        // The streamed front() is evaluated only when the expectation fails, that is, when the
        // list has at least one entry.
        EXPECT_TRUE(cache.last_errors().empty()) << cache.last_errors().front();
        return themes;
    }

    QTemporaryDir dir;
    ThemeCache cache;
    // A fixed time with whole seconds and no offset from UTC, so its ISO text is exactly
    // 2026-05-17T09:41:30.
    const QDateTime now{QDate(2026, 5, 17), QTime(9, 41, 30)};
};

// Put in front of the test scripts. Base does not derive from Theme, so it is not listed as a
// theme itself and a script with one further class loads as one theme. The classes name Base
// before Theme so that Python finds its render and its 8x4 size first.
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
    // The script answers with a greyscale image of mode "L", yet the frame comes out as RGB888
    // with the grey value 200 repeated in all three channels.
    EXPECT_EQ(frame.format(), QImage::Format_RGB888);
    EXPECT_EQ(frame.pixel(2, 1), qRgb(200, 200, 200));
    py::gil_scoped_acquire gil;
    // Comparing the repr checks the Python types along with the values: the disks must arrive as a
    // list of tuples, the sample time as a float and the orientation as an int.
    EXPECT_EQ(py::repr(themes[0].object().attr("seen")).cast<std::string>(),
              "(42.5, [('C:/', 12.0)], '2026-05-17T09:41:30', 1.25, 270)");
}

// What a theme keeps per thread lasts from frame to frame on a thread that
// Python did not start (the stream's), each thread has its own, and a
// thread's goes with it when the thread ends.
TEST_F(ThemeHandleTest, WhatAThemeKeepsPerThreadLastsAsLongAsTheThread) {
    // The script paints its per-thread frame count as the grey value, so C++ can read it back from
    // the pixel. The count and the Keeper are created only when the thread has no count yet. If
    // the thread's Python state were dropped after each call, every frame would start over and
    // read 1.
    auto themes = load(std::string(HEADER) + R"(
import threading
import weakref

class Keeper:
    pass

class PerThread(Base, Theme):
    id = "per_thread"
    def __init__(self):
        self.local = threading.local()
        self.kept = []
    def render_frame(self, snap, now, t=0.0, *, orient=0):
        if not hasattr(self.local, "frames"):
            self.local.frames = 0
            self.local.keeper = Keeper()
            self.kept.append(weakref.ref(self.local.keeper))
        self.local.frames += 1
        return Image.new("L", (1, 1), self.local.frames)
)");
    ASSERT_EQ(themes.size(), 1u);
    const ThemeHandle& theme = themes[0];
    // Renders three frames on whichever thread calls it and returns their red values, which are
    // the thread's own counts.
    auto three_frames = [&] {
        std::vector<int> seen;
        for (int i = 0; i < 3; ++i)
            seen.push_back(qRed(theme.render_frame({}, now, 0.0, 0).pixel(0, 0)));
        return seen;
    };
    std::vector<int> first, second;
    // Joined before the second thread starts, so the first one's state has had its whole life by
    // then. The second must again count 1, 2, 3 rather than go on with 4.
    std::thread([&] { first = three_frames(); }).join();
    std::thread([&] { second = three_frames(); }).join();
    EXPECT_EQ(first, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(second, (std::vector<int>{1, 2, 3}));
    // Taken only after both joins: a thread that held the GIL while waiting for a render thread
    // would keep that thread from rendering.
    py::gil_scoped_acquire gil;
    const py::list kept = theme.object().attr("kept");
    // One weak reference per thread, since the script adds one only on a thread's first frame.
    ASSERT_EQ(kept.size(), 2u);
    for (const auto& ref : kept) EXPECT_TRUE(ref().is_none());  // gone with their threads
}

TEST_F(ThemeHandleTest, ScriptFailuresBecomeThemeErrors) {
    struct Case {
        const char* body;
        const char* message;
    };
    // The expected message is the text of the Python exception, so sys.exit(2) gives just "2".
    // SystemExit and KeyboardInterrupt do not derive from Python's Exception, but they too must
    // arrive as a ThemeError and not end the process.
    const std::vector<Case> cases = {
        {"raise ValueError('sensor table empty')", "sensor table empty"},
        {"return None",
         "render_frame returned no usable image: expected a PIL.Image.Image, got NoneType"},
        {"return 'frame'",
         "render_frame returned no usable image: expected a PIL.Image.Image, got str"},
        {"import sys; sys.exit(2)", "2"},
        {"raise KeyboardInterrupt('stop')", "stop"},
    };
    for (const auto& c : cases) {
        // The body is placed after eight spaces of indentation as the only line of render, so a
        // case has to fit on one line.
        auto themes = load(std::string(HEADER) +
                           "class Bad(Base, Theme):\n    id = 'bad'\n"
                           "    def render(self, snap, now, t=0.0):\n        " +
                           c.body + "\n");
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

// The first frame of a process imports the datetime module for the time it
// passes; an import that fails (the deadline interrupted it, say) is an error
// of that frame, and the next frame imports it again.
TEST_F(ThemeHandleTest, FailedImportOfTheTimeIsAnErrorOfThatFrame) {
    auto themes = load(std::string(HEADER) + "class Timed(Base, Theme):\n    id = 'timed'\n");
    ASSERT_EQ(themes.size(), 1u);
    {
        py::gil_scoped_acquire gil;
        // A None entry in sys.modules makes Python raise an ImportError for that name. The real
        // module, if it was already imported, is kept in a global so that the second block can
        // restore it.
        py::exec(
            "import sys\nlumetra_kept_datetime = sys.modules.pop('datetime', None)\n"
            "sys.modules['datetime'] = None\n");
    }
    EXPECT_THROW(themes[0].render_frame(SysSnapshot{}, now, 0.0, 0), ThemeError);
    {
        py::gil_scoped_acquire gil;
        // Puts back the very same module object instead of importing a new one, so that datetime
        // classes already in use elsewhere in the interpreter stay identical.
        py::exec(
            "import sys\ndel sys.modules['datetime']\n"
            "if lumetra_kept_datetime is not None:\n"
            "    sys.modules['datetime'] = lumetra_kept_datetime\n");
    }
    EXPECT_EQ(themes[0].render_frame(SysSnapshot{}, now, 0.0, 0).size(), QSize(8, 4));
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
)");
    ASSERT_EQ(themes.size(), 4u);  // code-point order: NoPref, Odd, Plain, Turned
    EXPECT_EQ(themes[0].preferred_orientation(), std::nullopt);
    // 45 is an int but no quarter turn, and it reads as 0. That differs from a missing value or
    // None, which both mean that the theme has no preference.
    EXPECT_EQ(themes[1].preferred_orientation(), 0);
    const ThemeHandle& plain = themes[2];
    EXPECT_EQ(plain.description(), "");
    // The script sets no label, so it is made from width and height with the multiplication sign
    // U+00D7 between them.
    EXPECT_EQ(plain.resolution_label(), "8\u00d74");
    // Without a canvas_size method the declared size holds for every mounting; at 90 degrees it is
    // not swapped to 4x8.
    EXPECT_EQ(plain.canvas_size(90), std::make_pair(8, 4));
    EXPECT_EQ(plain.preferred_orientation(), std::nullopt);
    EXPECT_FALSE(plain.info().has_slideshow_hook);
    EXPECT_EQ(themes[3].preferred_orientation(), 90);
    EXPECT_EQ(themes[3].description(), "");
}

// What the window shows is read once, when the theme is made: a script
// that changes its attributes later does not reach the record, and reading
// the record needs no interpreter.
TEST_F(ThemeHandleTest, RecordIsReadOnceAndNeedsNoGil) {
    auto themes = load(std::string(HEADER) + R"(
class Turning(Base, Theme):
    id = "turning"
    description = "d"
    def canvas_size(self, orient):
        return (self.height, self.width) if orient in (90, 270) else (self.width, self.height)
    def render(self, snap, now, t=0.0):
        self.name = "renamed"
        return Image.new("RGB", (1, 1))
)");
    ASSERT_EQ(themes.size(), 1u);
    // This render sets self.name to "renamed", so the "n" expected further down can only come from
    // the record made at load time.
    themes[0].render_frame(SysSnapshot{}, now, 0.0, 0);
    // This thread holds no GIL and another one holds it: the record still reads.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    // The holder spins in C++ and does not return to Python, so it keeps the GIL until release is
    // set. A read below that needed the GIL would hang instead of giving a wrong value.
    std::thread holder([&] {
        py::gil_scoped_acquire gil;
        held = true;
        while (!release.load()) {
        }
    });
    // Without this wait the reads could run before the holder has the GIL and would prove nothing.
    while (!held.load()) {
    }
    const ThemeInfo info = themes[0].info();
    const ThemeHandle copy = themes[0];  // and copies drop without the GIL
    // Must come before the join, as the holder leaves its loop only on this flag.
    release = true;
    holder.join();
    EXPECT_EQ(info.name, "n");
    EXPECT_EQ(info.description, "d");
    // The script swaps 8x4 to 4x8 for 90 and 270 degrees; entry 1 holds such a turned answer.
    EXPECT_EQ(info.canvas[1], std::make_pair(4, 8));
    EXPECT_EQ(themes[0].canvas_size(270), std::make_pair(4, 8));
    EXPECT_EQ(themes[0].canvas_size(45), std::make_pair(8, 4));
}

// Attributes that are missing or of the wrong type make the object no
// theme: a load error line of its file, and the file's good themes stay.
TEST_F(ThemeHandleTest, BadAttributesAreLoadErrorsOfTheirFile) {
    struct Case {
        const char* body;
        const char* error;
    };
    // bool is a subclass of int in Python but is refused as a size. 2**40 is a valid Python int,
    // yet 1099511627776 does not fit a 32-bit int, so it gets a range error and not a type error.
    const std::vector<Case> cases = {
        {"    id = 'x'\n    name = None", "theme 'name' must be str, not NoneType"},
        {"    id = 5", "theme 'id' must be str, not int"},
        {"    id = 'x'\n    width = 'wide'", "theme 'width' must be int, not str"},
        {"    id = 'x'\n    height = True", "theme 'height' must be int, not bool"},
        {"    id = 'x'\n    width = 2**40", "theme 'width' is out of range"},
        {"    id = 'x'\n    description = 3", "theme 'description' must be str, not int"},
        {"    id = 'x'\n    resolution_label = 7", "theme 'resolution_label' must be str, not int"},
    };
    for (const auto& c : cases) {
        // Class A is valid and comes before B in name order, so each case must give exactly one
        // theme and one error.
        const std::string src = std::string(HEADER) +
                                "class A(Base, Theme):\n    id = 'good'\n"
                                "class B(Base, Theme):\n" +
                                c.body + "\n";
        // Written here and not through load(), which expects an empty error list.
        QFile f(dir.path() + "/t.py");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(src.data(), static_cast<qint64>(src.size()));
        f.close();
        cache.set_themes_path(dir.path());
        const auto themes = cache.discover_themes(true);
        ASSERT_EQ(themes.size(), 1u) << c.body;
        EXPECT_EQ(themes[0].id(), "good");
        EXPECT_EQ(cache.last_errors(), std::vector<std::string>{std::string("t.py: ") + c.error})
            << c.body;
    }
    // A class without a name at all.
    auto none = [&] {
        // Derives from Theme alone, because Base would supply the name whose absence is tested.
        const std::string src =
            "from app.themes.base import Theme\n"
            "class N(Theme):\n    id = 'n'\n    width = 1\n    height = 1\n"
            "    def render(self, snap, now, t=0.0): return None\n";
        QFile f(dir.path() + "/t.py");
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(src.data(), static_cast<qint64>(src.size()));
        f.close();
        return cache.discover_themes(true);
    }();
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(cache.last_errors(), std::vector<std::string>{"t.py: theme has no 'name'"});
}

// canvas_size is the theme's answer for one mounting: one that fails costs
// that angle only (the window says the theme does not support it), and
// floats are taken as whole numbers.
TEST_F(ThemeHandleTest, CanvasSizeFailsPerAngleAndFloatsAreWholeNumbers) {
    // A folder of its own, so that discovery sees only the two copied fixtures.
    const QString folder = dir.path() + "/fixtures";
    QDir().mkpath(folder);
    for (const char* name : {"upright_only.py", "float_canvas.py"}) {
        ASSERT_TRUE(
            QFile::copy(QString(LUMETRA_TEST_FIXTURES) + "/themes/" + name, folder + "/" + name));
    }
    cache.set_themes_path(folder);
    const auto themes = cache.discover_themes(true);
    EXPECT_TRUE(cache.last_errors().empty());
    ASSERT_EQ(themes.size(), 2u);
    // Discovery goes by file name, so float_canvas.py comes before upright_only.py.
    const ThemeHandle& floats = themes[0];
    const ThemeHandle& upright = themes[1];
    ASSERT_EQ(floats.id(), "float_canvas");
    EXPECT_EQ(floats.canvas_size(0), std::make_pair(60, 80));
    EXPECT_EQ(floats.canvas_size(90), std::make_pair(80, 40));
    EXPECT_EQ(floats.canvas_error(90), "");

    ASSERT_EQ(upright.id(), "upright_only");
    for (const int orient : {0, 180}) {
        EXPECT_EQ(upright.canvas_size(orient), std::make_pair(60, 80));
        EXPECT_EQ(upright.canvas_error(orient), "");
    }
    for (const int orient : {90, 270}) {
        // The text starts with the script's file and line, then the call with its angle, then the
        // script's own message, which lets a theme's writer find the place.
        EXPECT_EQ(
            upright.canvas_error(orient),
            "upright_only.py:15: canvas_size(" + std::to_string(orient) + "): no landscape layout");
    }

    // Answers that are no size are that angle's error too.
    struct Case {
        const char* body;
        int orient;
        const char* error;
    };
    // The third case fails only at 90 degrees and is a valid 1x1 elsewhere. NaN is a float but has
    // no whole-number value, so it counts as out of range.
    const std::vector<Case> cases = {
        {"return None", 0, "canvas_size(0) must give (width, height), not NoneType"},
        {"return (1, 2, 3)", 0, "canvas_size(0) must give (width, height)"},
        {"return (1, 'a') if o == 90 else (1, 1)", 90,
         "canvas_size(90) height must be int, not str"},
        {"return (float('nan'), 1)", 0, "canvas_size(0) width is out of range"},
    };
    for (const auto& c : cases) {
        const auto loaded = load(std::string(HEADER) + "class A(Base, Theme):\n    id = 'a'\n" +
                                 "    def canvas_size(self, o): " + c.body + "\n");
        ASSERT_EQ(loaded.size(), 1u) << c.body;
        EXPECT_EQ(loaded[0].canvas_error(c.orient), c.error) << c.body;
        // An angle with an error still has a size to work with: the declared width and height,
        // 8x4.
        EXPECT_EQ(loaded[0].canvas_size(c.orient), std::make_pair(8, 4)) << c.body;
    }
}

// A render that never ends in Python code is interrupted at its deadline
// and reported as the theme's error; the thread renders normally next time.
TEST_F(ThemeHandleTest, RenderOverrunIsInterrupted) {
    // Declared first so that the fake clock is in place before the render starts, since the
    // deadline is measured on it.
    test::ScopedFakeClock fake;
    auto themes = load(std::string(HEADER) + R"(
class Slow(Base, Theme):
    id = "slow"
    hang = True
    def render(self, snap, now, t=0.0):
        while self.hang:
            try:
                pass
            except Exception:
                pass  # a broad except does not catch the interruption
        return Image.new("RGB", (2, 2))
)");
    ASSERT_EQ(themes.size(), 1u);
    // Written by the render thread and read only after its join, so the plain string and image
    // need no lock. Only done is polled while the thread runs, hence the atomic.
    std::string error;
    QImage second;
    std::atomic<bool> done{false};
    // The endless render needs its own thread because this one has to move the clock forward
    // meanwhile.
    std::thread render([&] {
        try {
            themes[0].render_frame(SysSnapshot{}, now, 0.0, 0);
        } catch (const ThemeError& e) {
            error = e.what();
        }
        {
            py::gil_scoped_acquire gil;
            // Sets the attribute on the object itself, which hides the class's True, so the second
            // render skips the loop and returns its 2x2 image.
            themes[0].object().attr("hang") = false;
        }
        second = themes[0].render_frame(SysSnapshot{}, now, 0.0, 0);
        done = true;
    });
    // The deadline counts on the injectable clock; the watchdog notices
    // within its poll.
    ASSERT_TRUE(test::advance_until(fake.clock, [&] { return done.load(); }));
    render.join();
    EXPECT_EQ(error, i18n::t("script_timeout", {{"what", "render_frame"}, {"seconds", "3"}}));
    EXPECT_EQ(second.size(), QSize(2, 2));
}

// Whatever the Image object claims, only its real pixel buffer is read.
TEST_F(ThemeHandleTest, LyingImagesGiveClearErrors) {
    const QString fixture = QString(LUMETRA_TEST_FIXTURES) + "/themes/lying_image.py";
    QFile::copy(fixture, dir.path() + "/lying_image.py");
    cache.set_themes_path(dir.path());
    const auto themes = cache.discover_themes(true);
    ASSERT_EQ(themes.size(), 1u);
    const std::string prefix = "render_frame returned no usable image: ";
    // A claimed 4000x3000 means 12,000,000 pixels, while the data holds 90x160, which is 14,400;
    // trusting the claim would read far past the buffer. A claim that is too small is refused as
    // well, since any mismatch is an error.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"size", prefix + "the image claims the size (4000, 3000) but its pixel data is 90x160"},
        {"smaller", prefix + "the image claims the size (10, 10) but its pixel data is 90x160"},
        {"subclass",
         prefix + "the image claims the size (4000, 3000) but its pixel data is 90x160"},
        {"core", prefix + "the image has no Pillow pixel data"},
    };
    for (const auto& [lie, message] : cases) {
        {
            py::gil_scoped_acquire gil;
            // The attribute picks how the fixture's next image lies. The GIL scope closes before
            // the render, which takes the GIL for itself.
            themes[0].object().attr("lie") = lie;
        }
        try {
            themes[0].render_frame(SysSnapshot{}, now, 0.0, 0);
            ADD_FAILURE() << "no error for " << lie;
        } catch (const ThemeError& e) {
            EXPECT_EQ(std::string(e.what()), message) << lie;
        }
    }
    {
        py::gil_scoped_acquire gil;
        themes[0].object().attr("lie") = "none";
    }
    // The same object renders at its real size once it stops lying, so the earlier errors left
    // nothing behind in the handle.
    EXPECT_EQ(themes[0].render_frame(SysSnapshot{}, now, 0.0, 0).size(), QSize(90, 160));
}

// The script both keeps the settings object and changes it. The change must not reach the caller's
// settings, and the kept object must still be readable after the hook has returned.
TEST_F(ThemeHandleTest, SlideshowHookGetsACopy) {
    auto themes = load(std::string(HEADER) + R"(
class Hooked(Base, Theme):
    id = "hooked"
    def apply_slideshow_settings(self, settings):
        self.kept = settings
        settings.slideshow_mode = "changed by the script"
)");
    AppSettings settings;
    // The non-ASCII folder name also checks that text passes to Python and back as UTF-8.
    settings.slideshow_folder = "D:\\照片";
    themes[0].apply_slideshow_settings(settings);
    EXPECT_EQ(settings.slideshow_mode, "sequential");
    py::gil_scoped_acquire gil;
    EXPECT_EQ(themes[0].object().attr("kept").attr("slideshow_folder").cast<std::string>(),
              "D:\\照片");
}

// Two workers render the same object while the GUI thread pushes settings
// into it and reads its attributes: every call takes the GIL, nothing else.
TEST_F(ThemeHandleTest, ConcurrentRenderHookAndAttributes) {
    // The modulo keeps the red value within one byte, as count goes past 255 over the 400 renders
    // of both workers. The test does not check the count itself.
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
    // Each worker reuses one output image for its 200 frames. Everything thrown is caught and
    // counted, because an exception that leaves a std::thread function ends the process.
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
    a.join();
    b.join();
    // Set only after both workers are done, so that the settings and attribute calls overlap with
    // the rendering for its whole length.
    stop = true;
    gui.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace lumetra
