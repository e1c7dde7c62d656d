#include "app/core/imaging/imaging.h"
#include "app/core/metrics/metrics.h"
#include "app/script/interpreter.h"
#include "app/script/metrics_module.h"
#include "app/script/modules.h"
#include "app/script/pil_image.h"
#include "app/script/run_path.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace lumetra {
namespace {

class Script : public ::testing::Test {
protected:
    static void SetUpTestSuite() { script::start_interpreter(); }

    // Runs `code` in a fresh namespace and returns that namespace.
    static py::dict run(const char* code) {
        py::dict ns;
        py::exec(code, ns);
        return ns;
    }
};

// Debian's Python, deaf to PYTHON* environment variables and without the
// working folder on its path, but with the user's site folder, where
// `pip install --user` puts the vendor's package.
TEST_F(Script, RunsDebiansPythonWithPillowAndIgnoresTheEnvironment) {
    py::gil_scoped_acquire gil;
    py::dict ns = run(R"(
import sys, PIL
exe = sys.executable
ignore_environment = sys.flags.ignore_environment
no_user_site = sys.flags.no_user_site
cwd_on_path = '' in sys.path
encodings = (sys.getfilesystemencoding(), sys.stdout.encoding if sys.stdout else "utf-8")
)");
    EXPECT_EQ(ns["exe"].cast<std::string>(), LUMETRA_PYTHON);
    EXPECT_EQ(ns["ignore_environment"].cast<int>(), 1);
    EXPECT_EQ(ns["no_user_site"].cast<int>(), 0);
    EXPECT_FALSE(ns["cwd_on_path"].cast<bool>());
    // Chinese folder names and printed text work whatever the C locale is.
    EXPECT_EQ(py::repr(ns["encodings"]).cast<std::string>(), "('utf-8', 'utf-8')");
}

TEST_F(Script, ThemeBaseDefaults) {
    py::gil_scoped_acquire gil;
    py::dict ns = run(R"(
from app.themes.base import Theme
from app.themes import Theme as Same

class Minimal(Theme):
    id = "m"
    name = "Minimal"
    width = 240
    height = 320
    def render(self, snap, now, t=0.0):
        return ("drawn", snap, now, t)

class Abstract(Theme):
    id = "a"

m = Minimal()
label = m.resolution_label
sizes = [m.canvas_size(o) for o in (0, 90, 180, 270)]
frame = m.render_frame("snap", "now", 2.5, orient=90)
desc = m.description
same = Same is Theme
try:
    Abstract()
    abstract_refused = False
except TypeError:
    abstract_refused = True
)");
    EXPECT_EQ(ns["label"].cast<std::string>(), "240\u00d7320");
    const std::pair<int, int> native_size{240, 320};
    for (auto s : ns["sizes"]) {
        const auto size = s.cast<std::pair<int, int>>();
        EXPECT_EQ(size, native_size);
    }
    EXPECT_EQ(py::repr(ns["frame"]).cast<std::string>(), "('drawn', 'snap', 'now', 2.5)");
    EXPECT_EQ(ns["desc"].cast<std::string>(), "");
    EXPECT_TRUE(ns["same"].cast<bool>());
    EXPECT_TRUE(ns["abstract_refused"].cast<bool>());
}

TEST_F(Script, OrientationAndSettingsBindingsTakePythonValues) {
    py::gil_scoped_acquire gil;
    py::dict ns = run(R"(
from app.core.orientation import ORIENTATIONS, normalize_orientation, pic_size
from app.settings import AppSettings, normalize_slideshow_interval, normalize_slideshow_mode
orients = ORIENTATIONS
norm = [normalize_orientation(v) for v in (90, 90.7, "270 ", "90.0", True, None, 45, -90, float("nan"), 10**30)]
pics = [pic_size(720, 1280, 270), pic_size(720, 1280, 45), pic_size(0, -5, 0), pic_size(720.9, 1280.2, "90")]
intervals = [normalize_slideshow_interval(v) for v in (0.5, "15", None, 99999)]
modes = [normalize_slideshow_mode(v) for v in (" Shuffle ", "random", None)]
s = AppSettings()
s.slideshow_folder = "D:\\照片"
defaults = (AppSettings().theme_id, AppSettings().slideshow_interval_s, AppSettings().encode_jpeg)
)");
    EXPECT_EQ(py::repr(ns["orients"]).cast<std::string>(), "(0, 90, 180, 270)");
    EXPECT_EQ(py::repr(ns["norm"]).cast<std::string>(), "[90, 90, 270, 0, 0, 0, 0, 0, 0, 0]");
    EXPECT_EQ(py::repr(ns["pics"]).cast<std::string>(),
              "[(1280, 720), (720, 1280), (1, 1), (1280, 720)]");
    EXPECT_EQ(py::repr(ns["intervals"]).cast<std::string>(), "[1.0, 15.0, 10.0, 3600.0]");
    EXPECT_EQ(py::repr(ns["modes"]).cast<std::string>(), "['shuffle', 'sequential', 'sequential']");
    EXPECT_EQ(py::repr(ns["defaults"]).cast<std::string>(), "('classic_portrait', 10.0, None)");
}

TEST_F(Script, PillowImagesCrossTheBoundary) {
    py::gil_scoped_acquire gil;
    py::dict ns = run(R"(
from PIL import Image
rgb = Image.new("RGB", (5, 3), (10, 20, 30))
rgb.putpixel((4, 2), (1, 2, 3))
rgba = Image.new("RGBA", (2, 2), (9, 8, 7, 6))
grey = Image.new("L", (3, 3), 77)
pal = Image.new("P", (2, 1))
pal.putpalette([250, 0, 0] * 256)
la = Image.new("LA", (1, 1), (50, 0))
)");
    const QImage rgb = script::qimage_from_pil(ns["rgb"]);
    ASSERT_EQ(rgb.format(), QImage::Format_RGB888);
    EXPECT_EQ(rgb.size(), QSize(5, 3));
    EXPECT_EQ(rgb.pixel(0, 0), qRgb(10, 20, 30));
    EXPECT_EQ(rgb.pixel(4, 2), qRgb(1, 2, 3));

    const QImage rgba = script::qimage_from_pil(ns["rgba"]);
    ASSERT_EQ(rgba.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(rgba.constScanLine(1)), 8),
              QByteArray("\x09\x08\x07\x06\x09\x08\x07\x06", 8));

    // Other modes arrive as RGB, transparency dropped.
    EXPECT_EQ(script::qimage_from_pil(ns["grey"]).pixel(2, 2), qRgb(77, 77, 77));
    EXPECT_EQ(script::qimage_from_pil(ns["pal"]).pixel(1, 0), qRgb(250, 0, 0));
    const QImage la = script::qimage_from_pil(ns["la"]);
    EXPECT_EQ(la.format(), QImage::Format_RGB888);
    EXPECT_EQ(la.pixel(0, 0), qRgb(50, 50, 50));

    EXPECT_THROW(script::qimage_from_pil(py::str("not an image")), std::runtime_error);

    // And back: the same bytes, whatever the row padding of the QImage.
    py::object back = script::pil_from_qimage(rgb);
    EXPECT_EQ(back.attr("mode").cast<std::string>(), "RGB");
    EXPECT_EQ(py::repr(back.attr("getpixel")(py::make_tuple(4, 2))).cast<std::string>(),
              "(1, 2, 3)");
    EXPECT_TRUE(back.attr("tobytes")().equal(ns["rgb"].attr("tobytes")()));
    EXPECT_TRUE(
        script::pil_from_qimage(rgba).attr("tobytes")().equal(ns["rgba"].attr("tobytes")()));
}

// A frame handed to a device package again and again: the image is written
// into again only when nothing else holds it or its pixels.
TEST_F(Script, PillowFrameIsReusedOnlyWhenNobodyElseHoldsIt) {
    py::gil_scoped_acquire gil;
    const py::module_ pil = py::module_::import("PIL.Image");
    const py::object weak = py::module_::import("weakref").attr("ref");
    auto filled = [](int w, int h, int seed) {
        QImage image(w, h, QImage::Format_RGB888);
        for (int y = 0; y < h; ++y) {
            uchar* p = image.scanLine(y);
            for (int x = 0; x < w * 3; ++x) p[x] = static_cast<uchar>(x * 7 + y * 13 + seed);
        }
        return image;
    };
    // Compared with Pillow's own unpacking of the same rows, padding bytes
    // included (they show in a conversion to RGBA).
    auto same_pixels = [&pil](const py::object& got, const QImage& expected) {
        const char* mode = expected.format() == QImage::Format_RGBA8888 ? "RGBA" : "RGB";
        const py::object want =
            pil.attr("frombytes")(mode, py::make_tuple(expected.width(), expected.height()),
                                  py::bytes(reinterpret_cast<const char*>(expected.constBits()),
                                            static_cast<size_t>(expected.sizeInBytes())),
                                  "raw", mode, static_cast<int>(expected.bytesPerLine()), 1);
        return got.attr("tobytes")().equal(want.attr("tobytes")()) &&
               got.attr("convert")("RGBA").attr("tobytes")().equal(
                   want.attr("convert")("RGBA").attr("tobytes")());
    };
    const QImage a = filled(7, 5, 1);
    const QImage b = filled(7, 5, 2);
    py::object slot;

    py::object first = script::pil_from_qimage(a, slot);
    ASSERT_TRUE(slot.is(first));
    EXPECT_TRUE(same_pixels(first, a));

    // Still held: the next frame is a new image and the held one keeps its pixels.
    py::object second = script::pil_from_qimage(b, slot);
    EXPECT_FALSE(second.is(first));
    EXPECT_TRUE(same_pixels(first, a));
    EXPECT_TRUE(same_pixels(second, b));

    // Only its pixel store held, as a package may keep it.
    py::object store = second.attr("im");
    const py::object second_ref = weak(second);
    second = py::object();
    py::object third = script::pil_from_qimage(a, slot);
    EXPECT_FALSE(third.is(second_ref()));
    py::object around = pil.attr("new")("RGB", py::make_tuple(7, 5));
    around.attr("im") = store;
    EXPECT_TRUE(same_pixels(around, b));
    around = py::object();
    store = py::object();

    // Let go: written into again.
    const py::object third_ref = weak(third);
    third = py::object();
    py::object fourth = script::pil_from_qimage(b, slot);
    EXPECT_TRUE(fourth.is(third_ref()));
    EXPECT_TRUE(same_pixels(fourth, b));

    // Another mode, or another size: a new image.
    const py::object fourth_ref = weak(fourth);
    fourth = py::object();
    QImage rgba(7, 5, QImage::Format_RGBA8888);
    rgba.fill(qRgba(1, 2, 3, 4));
    py::object fifth = script::pil_from_qimage(rgba, slot);
    EXPECT_FALSE(fifth.is(fourth_ref()));
    EXPECT_EQ(fifth.attr("mode").cast<std::string>(), "RGBA");
    EXPECT_TRUE(same_pixels(fifth, rgba));
    const py::object fifth_ref = weak(fifth);
    fifth = py::object();
    const py::object sixth = script::pil_from_qimage(filled(5, 7, 3), slot);
    EXPECT_FALSE(sixth.is(fifth_ref()));
    EXPECT_TRUE(same_pixels(sixth, filled(5, 7, 3)));
}

// A frame that names the rows it drew since earlier frames gets only those
// copied into a buffer that holds one of them, untouched since; any doubt
// copies every row. Rows painted but not named show which rows were copied.
TEST_F(Script, PillowFrameCopiesOnlyTheRowsItDrewSinceTheBuffersCopy) {
    py::gil_scoped_acquire gil;
    py::dict ns = run(R"(
from PIL import Image
img = Image.new("RGB", (3, 6), (10, 10, 10))
history = []

def frame(serial, rows, paint=(), colour=(10, 10, 10)):
    for y in paint:
        img.paste(colour, (0, y, 3, y + 1))
    history.append((serial, rows))
    img.info["lumetra_damage"] = (serial, history[-4:])
)");
    const py::object frame = ns["frame"];
    const py::object img = ns["img"];
    const auto reds = [](const QImage& out) {
        std::string column;
        for (int y = 0; y < out.height(); ++y) column += qRed(out.pixel(2, y)) == 10 ? '.' : '#';
        return column;
    };
    const py::list none;
    const auto rows = [](int first, int end) {
        py::list l;
        l.append(py::make_tuple(first, end));
        return l;
    };

    QImage out;
    frame(1, rows(0, 6));
    script::qimage_from_pil(img, out);
    EXPECT_EQ(reds(out), "......");
    EXPECT_FALSE(imaging::changed_rows(out)) << "a first frame has no frame before it";

    // Rows 1 and 4 painted, row 1 named: only row 1 is copied, and the
    // buffer says what changed since the frame before.
    frame(2, rows(1, 2), py::make_tuple(1, 4), py::make_tuple(200, 0, 0));
    script::qimage_from_pil(img, out);
    EXPECT_EQ(reds(out), ".#....");
    const auto changed = imaging::changed_rows(out);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->previous, 1);
    EXPECT_EQ(changed->serial, 2);
    EXPECT_EQ(changed->spans, (std::vector<std::pair<int, int>>{{1, 2}}));

    // A frame that names nothing copies nothing.
    frame(3, none, py::make_tuple(5), py::make_tuple(200, 0, 0));
    script::qimage_from_pil(img, out);
    EXPECT_EQ(reds(out), ".#....");
    frame(4, rows(0, 1), py::make_tuple(0), py::make_tuple(200, 0, 0));
    script::qimage_from_pil(img, out);
    EXPECT_EQ(reds(out), "##....");

    // A buffer this thread never copied into gets every row; two buffers in
    // turn each get what the frames since their own copy named.
    QImage second;
    script::qimage_from_pil(img, second);
    EXPECT_EQ(reds(second), "##..##");
    frame(5, rows(2, 3), py::make_tuple(2), py::make_tuple(200, 0, 0));
    script::qimage_from_pil(img, second);
    EXPECT_EQ(reds(second), "###.##");
    frame(6, rows(3, 4), py::make_tuple(3), py::make_tuple(200, 0, 0));
    script::qimage_from_pil(img, out);
    EXPECT_EQ(reds(out), "####..");

    // Every row painted another colour, none named, and then a doubt: all
    // rows are copied.
    const std::vector<std::pair<const char*, const char*>> doubts = {
        {"the buffer written to since", ""},
        {"a list that does not reach back to the buffer's copy",
         "img.info['lumetra_damage'] = (history[-1][0], history[-1:])"},
        {"a malformed list", "img.info['lumetra_damage'] = (history[-1][0], 'ab')"},
        {"a malformed entry", "img.info['lumetra_damage'] = 'junk'"},
        {"a list longer than any frame needs",
         "img.info['lumetra_damage'] = (history[-1][0], [(0, [])] * 16 + history[-2:])"},
        {"a row range of one number",
         "img.info['lumetra_damage'] = (history[-1][0], history[-4:-1] + [(history[-1][0], "
         "[(0,)])])"},
    };
    long long serial = 7;
    bool red = true;
    for (const auto& [what, doubt] : doubts) {
        frame(serial, rows(0, 6));
        script::qimage_from_pil(img, out);
        red = !red;
        frame(serial + 1, none, py::make_tuple(0, 1, 2, 3, 4, 5),
              red ? py::make_tuple(200, 0, 0) : py::make_tuple(10, 10, 10));
        serial += 2;
        if (*doubt) {
            py::exec(doubt, ns);
        } else {
            out.setPixel(0, 0, qRgb(1, 1, 1));
        }
        script::qimage_from_pil(img, out);
        EXPECT_EQ(reds(out), std::string(6, red ? '#' : '.')) << what;
    }

    // Another image whose list names the serial of the buffer's copy (a
    // theme with a kit of its own that counts alike) gets every row.
    frame(serial, rows(0, 6));
    script::qimage_from_pil(img, out);
    py::exec(R"(
other = Image.new("RGB", (3, 6), (200, 0, 0) if img.getpixel((0, 0))[0] == 10 else (10, 10, 10))
other.info["lumetra_damage"] = (history[-1][0] + 1, [(history[-1][0], []), (history[-1][0] + 1, [])])
)",
             ns);
    script::qimage_from_pil(ns["other"], out);
    EXPECT_EQ(reds(out), std::string(6, red ? '.' : '#'));
    // A frame that says nothing leaves no note of an earlier one.
    py::exec("other.info.clear()", ns);
    script::qimage_from_pil(ns["other"], out);
    EXPECT_FALSE(imaging::changed_rows(out));
}

// A theme may sort or extend the drives, keep earlier samples (copied or
// pickled) and compare them; every edit sticks to the object it was made on.
TEST_F(Script, SnapshotIsAPlainRecordThatThemesMayEditCopyAndKeep) {
    py::gil_scoped_acquire gil;
    SysSnapshot sample;
    sample.host = "box";
    sample.cpu_usage = 12.5;
    sample.disks = {{"D:/", 80.0}, {"C:/", 20.0}};
    sample.estimated = {"cpu_temp", "gpu_usage"};
    sample.gpu_power_w = 88.5;
    py::dict ns;
    ns["snap"] = script::snapshot_to_py(sample);
    py::exec(R"(
import copy, pickle
from app.core.metrics import SysSnapshot
appended = (type(snap.estimated), snap.estimated, snap.gpu_power_w, int(snap.gpu_temp),
            SysSnapshot().estimated, SysSnapshot(estimated=["cpu_fan"]).estimated)
disks = snap.disks
disks.sort()
snap.disks.append(("E:/", 5.0))
snap.cpu_usage += 1
snap.mine = "kept"
after = (snap.disks, snap.cpu_usage, snap.mine, disks is snap.disks)
shallow = copy.copy(snap)
deep = copy.deepcopy(snap)
deep.disks.clear()
kept = pickle.loads(pickle.dumps(snap))
history = [kept, shallow]
same = (kept == snap, shallow == snap, deep == snap, type(kept) is SysSnapshot, kept.mine)
made = SysSnapshot(host="x", disks=[["C:/", "7"]])
defaults = SysSnapshot() == SysSnapshot(disks=[])
try:
    SysSnapshot(disks=[("C:/",)])
    bad_pair = "accepted"
except ValueError as e:
    bad_pair = str(e)
try:
    {snap}
    hashable = True
except TypeError:
    hashable = False
)",
             ns);
    EXPECT_EQ(py::repr(ns["appended"]).cast<std::string>(),
              "(<class 'tuple'>, ('cpu_temp', 'gpu_usage'), 88.5, 0, (), ('cpu_fan',))");
    EXPECT_EQ(py::repr(ns["after"]).cast<std::string>(),
              "([('C:/', 20.0), ('D:/', 80.0), ('E:/', 5.0)], 13.5, 'kept', True)");
    EXPECT_EQ(py::repr(ns["same"]).cast<std::string>(), "(True, True, False, True, 'kept')");
    EXPECT_EQ(py::repr(ns["made"].attr("disks")).cast<std::string>(), "[('C:/', 7.0)]");
    EXPECT_TRUE(ns["defaults"].cast<bool>());
    EXPECT_EQ(ns["bad_pair"].cast<std::string>(), "disks holds (label, percent) pairs");
    EXPECT_FALSE(ns["hashable"].cast<bool>());

    // The record reads as the host prints it, and a fresh one per frame
    // carries none of the previous frame's edits.
    EXPECT_EQ(py::repr(script::snapshot_to_py(sample)).cast<std::string>(), to_string(sample));
    EXPECT_EQ(py::repr(script::snapshot_to_py(SysSnapshot{})).cast<std::string>(),
              to_string(SysSnapshot{}));
}

TEST_F(Script, ThemesPackageExportsExactlyItsFiveNames) {
    py::gil_scoped_acquire gil;
    py::dict ns = run(R"(
import app.themes.loader, app.themes.base
exec("from app.themes import *", star := {})
names = sorted(k for k in star if k != "__builtins__")
)");
    EXPECT_EQ(py::repr(ns["names"]).cast<std::string>(),
              "['Theme', 'all_themes', 'draw_utils', 'get_theme', 'themes_path']");
}

// A script run as `__main__` gets its arguments in sys.argv and ends with
// Python's own exit status.
TEST_F(Script, RunPathGivesPythonsExitStatus) {
    struct Case {
        const char* body;
        int status;
    };
    const Case cases[] = {
        {"pass\n", 0},
        {"raise SystemExit\n", 0},
        {"raise SystemExit(None)\n", 0},
        {"raise SystemExit(7)\n", 7},
        {"import sys\nsys.exit(0)\n", 0},
        {"raise SystemExit('not a number')\n", 1},
        {"raise ValueError('broken')\n", 1},
        {"def (:\n", 1},
    };
    test::TempDir dir;
    const std::string script = dir.file_path("s.py");
    const std::string seen = dir.file_path("seen.txt");
    for (const Case& c : cases) {
        std::filesystem::remove(seen);
        {
            std::ofstream out(script);
            out << "import sys\nif __name__ == '__main__':\n"
                   "    open(sys.argv[1], 'w').write(' '.join(sys.argv[1:]))\n"
                << c.body;
        }
        EXPECT_EQ(script::run_path({script, seen, "two words"}), c.status) << c.body;
        const bool syntax_error = std::string(c.body).starts_with("def");
        EXPECT_EQ(test::read_text(seen), syntax_error ? "" : seen + " two words") << c.body;
    }
}

}  // namespace
}  // namespace lumetra
