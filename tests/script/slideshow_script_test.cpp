// app.core.slideshow as theme scripts see it, and the shipped slideshow theme.
#include "app/core/metrics/metrics.h"
#include "app/core/slideshow/slideshow.h"
#include "app/platform/clock.h"
#include "app/script/interpreter.h"
#include "app/themes/loader.h"
#include "photo_folders.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>

namespace py = pybind11;

namespace lumetra {
namespace {

// Runs Python snippets in the embedded interpreter and checks from C++ the values they leave
// behind, then drives the slideshow theme through ThemeCache and ThemeHandle. Photos come from the
// PhotoFolders base as small single-colour PNGs, so what a frame should show is known exactly. A
// dict carries inputs into a script and its results back out. The interpreter must be running
// before a test takes the GIL, hence the suite-wide start. One test also replaces the clock that
// the album reads and has to withdraw it before it ends.
class SlideshowScript : public ::testing::Test, protected test::PhotoFolders {
protected:
    static void SetUpTestSuite() { script::start_interpreter(); }

    // Every photo is 40x30, so its shape differs from the frames asked for and filling them takes
    // both scaling and cropping. For a 30x20 frame the scale is max(30/40, 20/30) = 0.75, giving
    // 30x22 after rounding 22.5 to even, and one row is cut from the top and one from the bottom.
    static QString add(const QString& dir, const QString& name, QRgb colour) {
        return PhotoFolders::add(dir, name, colour, {40, 30});
    }

    // Runs `code` with `vars` bound in a fresh namespace; needs the GIL.
    static py::dict run(const char* code, py::dict vars = py::dict()) {
        // The dict serves as the script's globals, so functions defined there see its imports and
        // each other, as the recursive noise() needs. It is a reference, so names the script
        // assigns can be read from the dict returned. A Python exception comes out as a C++ one
        // and fails the test.
        py::exec(code, vars);
        return vars;
    }
};

TEST_F(SlideshowScript, ModuleOffersItsNames) {
    // Declared before the dict so that it is destroyed after it: dropping Python references also
    // needs the GIL.
    py::gil_scoped_acquire gil;
    py::dict ns = run(R"(
import app.core.slideshow as s
names = sorted(n for n in ("shared_album", "SlideshowAlbum", "SlideFrame", "FADE_SECONDS",
                           "IMAGE_EXTS", "cover_fit", "scan_images", "resolve_folder",
                           "default_photos_dir", "ensure_default_photos_dir") if not hasattr(s, n))
fade = s.FADE_SECONDS
exts = sorted(s.IMAGE_EXTS)
frame = s.SlideFrame("img")
defaults = (frame.image, frame.path, frame.fading)
default_dir = s.default_photos_dir()
)");
    // The script collects only the names the module lacks, so an empty list passes and a failure
    // prints what is absent.
    EXPECT_EQ(py::len(ns["names"]), 0u) << py::str(ns["names"]).cast<std::string>();
    EXPECT_DOUBLE_EQ(ns["fade"].cast<double>(), 0.6);
    EXPECT_EQ(ns["exts"].cast<std::vector<std::string>>(),
              (std::vector<std::string>{".bmp", ".jpeg", ".jpg", ".png", ".webp"}));
    // Comparing the repr pins None and False themselves; a 0 in place of False would compare equal
    // in Python.
    EXPECT_EQ(py::repr(ns["defaults"]).cast<std::string>(), "('img', None, False)");
    EXPECT_EQ(py::str(ns["default_dir"]).cast<std::string>(),
              (root.path() + "/default").toStdString());
}

TEST_F(SlideshowScript, CoverFitMatchesPillowsCoverFit) {
    py::gil_scoped_acquire gil;
    // pillow_cover_fit is the reference: scale by the larger ratio, round, resize, crop the
    // centre. For 1920x1080 into 720x1280 the scale is 1280/1080, the width 2275.6 becomes 2276,
    // and the crop starts at column 778. Random noise makes a different filter or a crop one pixel
    // off show up, while each channel may differ by 1. Sizes are compared first because zip()
    // would stop silently at the shorter picture.
    py::dict ns = run(R"(
import os
from PIL import Image
from app.core.slideshow import cover_fit

def pillow_cover_fit(img, size):
    img = img.convert("RGB")
    (sw, sh), (tw, th) = img.size, size
    scale = max(tw / sw, th / sh)
    nw, nh = max(1, round(sw * scale)), max(1, round(sh * scale))
    img = img.resize((nw, nh), Image.LANCZOS)
    left, top = max(0, (nw - tw) // 2), max(0, (nh - th) // 2)
    return img.crop((left, top, left + tw, top + th))

def noise(mode, size):
    if mode == "P":
        return noise("RGB", size).quantize(64)
    bands = len(Image.new(mode, (1, 1)).getbands())
    return Image.frombytes(mode, size, os.urandom(size[0] * size[1] * bands))

cases = [
    ("RGB", (200, 100), (100, 100)),
    ("RGB", (1920, 1080), (720, 1280)),
    ("RGB", (333, 777), (240, 320)),
    ("RGB", (101, 100), (100, 100)),
    ("RGB", (3, 2), (3, 3)),     # 4.5 columns: rounds down to even
    ("RGB", (5, 2), (3, 3)),     # 7.5 columns: rounds up to even
    ("RGB", (50, 20), (100, 100)),
    ("RGBA", (640, 480), (480, 480)),
    ("L", (300, 200), (120, 160)),
    ("P", (300, 200), (160, 120)),
]
report = []
for mode, src, dst in cases:
    img = noise(mode, src)
    ours, theirs = cover_fit(img, dst), pillow_cover_fit(img, dst)
    if ours.mode != "RGB" or ours.size != theirs.size:
        report.append((mode, src, dst, ours.mode, ours.size))
        continue
    worst = max(abs(a - b) for a, b in zip(ours.tobytes(), theirs.tobytes()))
    if worst > 1:
        report.append((mode, src, dst, worst))
empty = cover_fit(Image.new("RGB", (0, 5)), (3, 2)).getpixel((2, 1))
)");
    EXPECT_EQ(py::len(ns["report"]), 0u) << py::repr(ns["report"]).cast<std::string>();
    // A picture without columns has no scale to compute, so it is left out of the comparison. The
    // result must still be filled with this colour, read here at the last pixel of the 3x2 frame.
    EXPECT_EQ(py::repr(ns["empty"]).cast<std::string>(), "(20, 22, 26)");
}

TEST_F(SlideshowScript, AlbumGivesPillowPicturesAndPathsOrThePlaceholderItself) {
    const QString empty = folder("empty");
    const QString photos = folder("photos");
    const QString a = add(photos, "a.png", qRgb(10, 200, 30));
    add(photos, "b.png", qRgb(200, 10, 30));
    py::gil_scoped_acquire gil;
    py::dict vars;
    vars["EMPTY"] = empty.toStdString();
    vars["PHOTOS"] = photos.toStdString();
    // The identity checks matter: without photos the caller's own placeholder object must come
    // back, and a repeated request must return the same image object, even though the size was
    // first given as a list with a float. A size with one number has to raise ValueError.
    py::dict ns = run(R"(
from pathlib import Path
from PIL import Image
from app.core import slideshow as s
from app.settings import AppSettings

album = s.SlideshowAlbum()
placeholder = Image.new("RGB", (30, 20), (1, 2, 3))
settings = AppSettings()
settings.slideshow_folder = EMPTY
album.apply_settings(settings)
none = album.frame((30, 20), placeholder)
empty_ok = none.image is placeholder and none.path is None and none.fading is False

settings.slideshow_folder = PHOTOS
album.apply_settings(settings)
frame = album.frame([30.0, 20], placeholder)
picture = (type(frame.path) is type(Path()), str(frame.path), frame.image.mode, frame.image.size,
           frame.image.getpixel((15, 10)), frame.fading)
same_picture = album.frame((30, 20), placeholder).image is frame.image
folder = (album.folder == Path(PHOTOS), album.file_count)
scanned = [p.name for p in s.scan_images(Path(PHOTOS))]
shared = s.shared_album() is s.shared_album()
try:
    album.frame((30,), placeholder)
    bad_size = "accepted"
except ValueError:
    bad_size = "ValueError"
)",
                      vars);
    EXPECT_TRUE(ns["empty_ok"].cast<bool>());
    EXPECT_EQ(py::repr(ns["picture"]).cast<std::string>(),
              "(True, '" + a.toStdString() + "', 'RGB', (30, 20), (10, 200, 30), False)");
    EXPECT_TRUE(ns["same_picture"].cast<bool>());
    EXPECT_EQ(py::repr(ns["folder"]).cast<std::string>(), "(True, 2)");
    EXPECT_EQ(py::repr(ns["scanned"]).cast<std::string>(), "['a.png', 'b.png']");
    EXPECT_TRUE(ns["shared"].cast<bool>());
    EXPECT_EQ(ns["bad_size"].cast<std::string>(), "ValueError");
}

// Records, at every reading, whether the reading thread holds the GIL.
class GilWitnessClock final : public Clock {
public:
    double monotonic_s() override {
        // Only ever set, never cleared, so a single reading made with the GIL held is remembered.
        if (PyGILState_Check()) held = true;
        ++readings;
        return 1000.0;
    }
    void sleep_s(double) override {}

    std::atomic<bool> held{false};
    std::atomic<int> readings{0};
};

TEST_F(SlideshowScript, AlbumWorksWithoutHoldingTheGil) {
    const QString photos = folder("photos");
    add(photos, "a.png", qRgb(1, 1, 1));
    GilWitnessClock witness;
    // The witness is a local object, so it has to be withdrawn again before this test returns.
    set_clock(&witness);
    {
        py::gil_scoped_acquire gil;
        py::dict vars;
        vars["PHOTOS"] = photos.toStdString();
        run(R"(
from PIL import Image
from app.core.slideshow import SlideshowAlbum
from app.settings import AppSettings
album = SlideshowAlbum()
settings = AppSettings()
settings.slideshow_folder = PHOTOS
album.apply_settings(settings)
album.reload()
album.frame((8, 8), Image.new("RGB", (8, 8)))
)",
            vars);
    }
    set_clock(nullptr);
    // Without a minimum count, an album that never read the clock would pass the next check
    // without proving anything.
    EXPECT_GE(witness.readings.load(), 4);
    EXPECT_FALSE(witness.held.load());
}

TEST_F(SlideshowScript, ShippedThemeDrawsTheAlbumOrSaysWhereToPutPhotos) {
    QTemporaryDir themes;
    // Copied alone into an empty directory, so the errors checked below can only concern this
    // script.
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(LUMETRA_SOURCE_DIR "/themes/photo_slideshow_portrait.py"),
                    themes.filePath("photo_slideshow_portrait.py")));
    ThemeCache cache;
    cache.set_themes_path(themes.path());
    const ThemeHandle theme = cache.get_theme(SLIDESHOW_THEME_ID);
    // The streamed message is evaluated only on failure, so front() is not called on an empty
    // list.
    ASSERT_TRUE(cache.last_errors().empty()) << cache.last_errors().front();
    ASSERT_EQ(theme.id(), SLIDESHOW_THEME_ID);
    EXPECT_EQ(theme.canvas_size(0), std::make_pair(720, 1280));
    EXPECT_EQ(theme.canvas_size(90), std::make_pair(1280, 720));
    EXPECT_EQ(theme.canvas_size(180), std::make_pair(720, 1280));
    EXPECT_EQ(theme.canvas_size(270), std::make_pair(1280, 720));

    const SysSnapshot snap;
    const QDateTime now(QDate(2026, 5, 17), QTime(9, 41, 30));
    AppSettings settings;
    settings.slideshow_folder = folder("nothing-here").toStdString();
    // Only the hook is called: the theme hands the settings to the album itself.
    theme.apply_slideshow_settings(settings);
    // Kept until the end of the test, where it is compared with the photo's colour.
    const QImage card = theme.render_frame(snap, now, 1.0, 0);
    EXPECT_EQ(card.size(), QSize(720, 1280));
    const QImage landscape_card = theme.render_frame(snap, now, 1.0, 270);
    EXPECT_EQ(landscape_card.size(), QSize(1280, 720));

    // One flat colour stays the same through scaling and cropping, so pixels can be compared
    // exactly.
    const QRgb teal = qRgb(20, 160, 150);
    const QString photos = folder("photos");
    add(photos, "a.png", teal);
    settings.slideshow_folder = photos.toStdString();
    theme.apply_slideshow_settings(settings);
    for (int orient : {0, 90}) {
        const QImage frame = theme.render_frame(snap, now, 1.0, orient);
        const auto [w, h] = theme.canvas_size(orient);
        ASSERT_EQ(frame.size(), QSize(w, h));
        // Opposite corners and the centre: a border, an uncovered strip or a remnant of the card
        // blended in would change one of them.
        for (QPoint p : {QPoint(0, 0), QPoint(w / 2, h / 2), QPoint(w - 1, h - 1)}) {
            EXPECT_EQ(frame.pixel(p), teal) << orient;
        }
    }
    // The centre of the 720x1280 card, drawn before there was a photo to show.
    EXPECT_NE(card.pixel(360, 640), teal);
    EXPECT_NE(card.pixel(360, 640), card.pixel(5, 5));  // a card on the background
}

}  // namespace
}  // namespace lumetra
