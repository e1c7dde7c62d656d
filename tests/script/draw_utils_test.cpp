#include "app/platform/fonts.h"
#include "app/script/interpreter.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <pybind11/stl.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace py = pybind11;

namespace lumetra {
namespace {

using Files = std::vector<std::string>;

// The search orders are what theme scripts were laid out against.
TEST(Fonts, SearchOrders) {
    const Files bold_base = {"msyhbd.ttc",      "msyh.ttc",   "seguibl.ttf", "arialbd.ttf",
                             "bahnschrift.ttf", "simhei.ttf", "simsun.ttc",  "consolab.ttf"};
    auto cjk = [&bold_base](Files prefix) {
        prefix.insert(prefix.end(), bold_base.begin(), bold_base.end());
        return prefix;
    };
    const struct {
        bool bold, cjk;
        Files files;
    } cases[] = {
        {false,
         false,
         {"msyh.ttc", "segoeui.ttf", "arial.ttf", "bahnschrift.ttf", "simhei.ttf", "simsun.ttc",
          "consola.ttf"}},
        {true, false, bold_base},
        {false, true,
         cjk({"msyh.ttc", "msyh.ttc", "msyhbd.ttc", "simhei.ttf", "simsun.ttc", "segoeui.ttf"})},
        {true, true,
         cjk({"msyhbd.ttc", "msyh.ttc", "msyhbd.ttc", "simhei.ttf", "simsun.ttc", "seguibl.ttf"})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::font_search_order(c.bold, c.cjk), c.files)
            << "bold=" << c.bold << " cjk=" << c.cjk;
    }
}

TEST(Fonts, CandidatesAreTheFolderFilesThatExistInSearchOrder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string root = dir.path().toStdString();
    for (const char* name : {"msyh.ttc", "simhei.ttf"}) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Neither a folder nor a dangling link under a font's name is a candidate.
    ASSERT_TRUE(QDir(dir.path()).mkdir("segoeui.ttf"));
    std::filesystem::create_symlink(root + "/gone.ttf", root + "/arial.ttf");

    const std::string msyh = root + "/msyh.ttc";
    const std::string simhei = root + "/simhei.ttf";
    EXPECT_EQ(platform::font_candidates(false, false, root), (Files{msyh, simhei}));
    // The CJK order names both files twice, and both are tried again.
    EXPECT_EQ(platform::font_candidates(false, true, root),
              (Files{msyh, msyh, simhei, msyh, simhei}));

    // An existing folder without the files leaves the system's fonts out ...
    QTemporaryDir empty;
    EXPECT_EQ(platform::font_candidates(true, false, empty.path().toStdString()), Files{});
    // ... and only a missing folder brings them in.
    const std::string missing = root + "/no such folder";
    for (bool bold : {false, true}) {
        for (bool cjk : {false, true}) {
            EXPECT_EQ(platform::font_candidates(bold, cjk, missing),
                      platform::system_font_matches(bold, cjk));
        }
    }
}

class DrawUtils : public ::testing::Test {
protected:
    static void SetUpTestSuite() { script::start_interpreter(); }

    // Each test starts with an empty font cache and the host's own candidate
    // lookup, whatever an earlier test put in their place.
    void SetUp() override {
        py::gil_scoped_acquire gil;
        py::module_ du = py::module_::import("app.themes.draw_utils");
        _real_candidates = du.attr("_font_candidates");
        du.attr("_FONT_CACHE").attr("clear")();
    }

    void TearDown() override {
        py::gil_scoped_acquire gil;
        py::module_ du = py::module_::import("app.themes.draw_utils");
        du.attr("_font_candidates") = *_real_candidates;
        du.attr("_FONT_CACHE").attr("clear")();
        _real_candidates.reset();
    }

    // Runs `code` in a fresh namespace where the helpers are `du` and a
    // system sans-serif file is SANS; returns that namespace. Needs the GIL.
    static py::dict run(const char* code) {
        py::dict ns;
        py::exec(R"(
import app.themes.draw_utils as du
from PIL import Image, ImageDraw, ImageFont
)",
                 ns);
        const Files sans = platform::system_font_matches(false, false);
        ns["SANS"] = sans.empty() ? std::string() : sans.front();
        py::exec(code, ns);
        return ns;
    }

    static std::string repr(py::handle h) { return py::repr(h).cast<std::string>(); }

private:
    std::optional<py::object> _real_candidates;  // set and reset under the GIL
};

TEST_F(DrawUtils, ModuleOffersTheHelpersWithTheirSignatures) {
    py::gil_scoped_acquire gil;
    py::dict ns = run(R"(
import inspect, sys
import app.themes
sigs = {n: str(inspect.signature(getattr(du, n))) for n in du.__all__}
same = app.themes.draw_utils is du is sys.modules["app.themes.draw_utils"]
)");
    EXPECT_TRUE(ns["same"].cast<bool>());
    using Signatures = std::map<std::string, std::string>;
    const Signatures expected = {
        {"load_font", "(size, bold=False, *, cjk=False)"},
        {"clamp01", "(v)"},
        {"mix", "(a, b, t)"},
        {"text_right", "(draw, xy, text, font, fill)"},
        {"fmt_net", "(kb)"},
        {"gauge", "(draw, cx, cy, r, value, color, track=(50, 55, 60), width=14)"},
    };
    EXPECT_EQ(ns["sigs"].cast<Signatures>(), expected);
}

TEST_F(DrawUtils, ValueHelpers) {
    const struct {
        const char* expr;
        const char* result;
    } cases[] = {
        {"du.clamp01(0.25)", "0.25"},
        {"du.clamp01(-3)", "0.0"},
        {"du.clamp01(7)", "1.0"},
        {"du.clamp01(float('-inf'))", "0.0"},
        {"du.clamp01(float('nan'))", "1.0"},
        {"du.mix((0, 0, 0), (255, 255, 255), 0.5)", "(127, 127, 127)"},
        {"du.mix((200, 100, 50), (0, 0, 0), 0.5)", "(100, 50, 25)"},
        {"du.mix((10, 20, 30, 255), (20, 40, 60), 0.5)", "(15, 30, 45)"},
        {"du.mix((10, 20, 30), (200, 100, 50), 2)", "(200, 100, 50)"},
        {"du.mix((10, 20, 30), (200, 100, 50), -1)", "(10, 20, 30)"},
        {"du.mix((0, 0, 0), (255, 255, 255), float('nan'))", "(255, 255, 255)"},
        {"du.fmt_net(0)", "'0 KB/S'"},
        {"du.fmt_net(0.5)", "'0 KB/S'"},
        {"du.fmt_net(1.5)", "'2 KB/S'"},
        {"du.fmt_net(2.5)", "'2 KB/S'"},
        {"du.fmt_net(512.4)", "'512 KB/S'"},
        {"du.fmt_net(1023.4)", "'1023 KB/S'"},
        {"du.fmt_net(1023.6)", "'1024 KB/S'"},
        {"du.fmt_net(1024)", "'1.0 MB/S'"},
        {"du.fmt_net(1536)", "'1.5 MB/S'"},
        // 1.25 is exact and ties to even; 1382.4 / 1024 lies just above 1.35.
        {"du.fmt_net(1280)", "'1.2 MB/S'"},
        {"du.fmt_net(1382.4)", "'1.4 MB/S'"},
        {"du.fmt_net(1048576)", "'1024.0 MB/S'"},
    };
    py::gil_scoped_acquire gil;
    py::dict ns = run("");
    for (const auto& c : cases) {
        EXPECT_EQ(repr(py::eval(c.expr, ns)), c.result) << c.expr;
    }
}

TEST_F(DrawUtils, FontKeyIsWholeSizeAtLeastEightAndTwoFlags) {
    py::gil_scoped_acquire gil;
    py::dict ns = run(R"(
small_shares = du.load_font(6) is du.load_font(8)
size_12 = du.load_font(12.9).size
flags_share = du.load_font(20, 1) is du.load_font(20, True)
cjk_apart = du.load_font(20, cjk=True) is not du.load_font(20)
try:
    du.load_font(20, False, True)
    cjk_positional = True
except TypeError:
    cjk_positional = False
keys = sorted(du._FONT_CACHE)
)");
    EXPECT_TRUE(ns["small_shares"].cast<bool>());
    EXPECT_EQ(ns["size_12"].cast<int>(), 12);
    EXPECT_TRUE(ns["flags_share"].cast<bool>());
    EXPECT_TRUE(ns["cjk_apart"].cast<bool>());
    EXPECT_FALSE(ns["cjk_positional"].cast<bool>());
    EXPECT_EQ(repr(ns["keys"]),
              "[(8, False, False), (12, False, False), (20, False, False), (20, False, True), "
              "(20, True, False)]");
}

TEST_F(DrawUtils, NoLoadableFileGivesTheBuiltInFontAndTheKeyStaysCached) {
    py::gil_scoped_acquire gil;
    py::dict ns = run(R"(
import os, shutil, tempfile
folder = tempfile.TemporaryDirectory()
target = os.path.join(folder.name, "msyh.ttc")
asked = []
def candidates(bold, cjk):
    asked.append((bold, cjk))
    return [target]
du._font_candidates = candidates

first = du.load_font(20, cjk=True)
builtin = type(first) is ImageFont.ImageFont
shutil.copy(SANS, target)
again_same = du.load_font(20, cjk=True) is first
asks_after_install = len(asked)
other_key = du.load_font(21, cjk=True)
folder.cleanup()
)");
    EXPECT_TRUE(ns["builtin"].cast<bool>());
    EXPECT_TRUE(ns["again_same"].cast<bool>());
    EXPECT_EQ(ns["asks_after_install"].cast<int>(), 1);
    // The installed file was there to be found: only the cached key ignored it.
    EXPECT_TRUE(py::isinstance(ns["other_key"], ns["ImageFont"].attr("FreeTypeFont")));
    EXPECT_EQ(repr(ns["asked"]), "[(False, True), (False, True)]");
}

// A font collection whose first face is damaged: the loader must move on to
// face 1 of the same file, past a missing file and a broken one that carries
// a system font's name (which Pillow's name search would silently replace).
TEST_F(DrawUtils, CollectionFallsBackToALaterFace) {
    py::gil_scoped_acquire gil;
    py::dict ns = run(R"(
import os, struct, tempfile
folder = tempfile.TemporaryDirectory()

def collection(ttf):
    # ttcf header with two faces; face 0 points at an unknown sfnt tag, face 1
    # at the font itself with its table offsets moved to where it now sits.
    bad_face = struct.pack(">IHHHH", 0xDEADBEEF, 0, 0, 0, 0)
    header = 12 + 2 * 4
    base = header + len(bad_face)
    base += -base % 4
    body = bytearray(ttf)
    for i in range(struct.unpack(">H", ttf[4:6])[0]):
        at = 12 + 16 * i + 8
        body[at:at + 4] = struct.pack(">I", struct.unpack(">I", body[at:at + 4])[0] + base)
    head = struct.pack(">4sIIII", b"ttcf", 0x00010000, 2, header, base) + bad_face
    return head + b"\0" * (base - len(head)) + bytes(body)

ttc = os.path.join(folder.name, "msyh.ttc")
with open(SANS, "rb") as f:
    data = collection(f.read())
with open(ttc, "wb") as f:
    f.write(data)
broken = os.path.join(folder.name, os.path.basename(SANS))
with open(broken, "wb") as f:
    f.write(b"not a font" * 10)

du._font_candidates = lambda bold, cjk: [os.path.join(folder.name, "gone.ttf"), broken, ttc]
font = du.load_font(24)
loaded = (type(font).__name__, font.path, font.index, font.size)
expected = ("FreeTypeFont", ttc, 1, 24)
folder.cleanup()
)");
    EXPECT_EQ(repr(ns["loaded"]), repr(ns["expected"]));
}

// The host's real lookup on this machine: no Windows folder, so fontconfig.
TEST_F(DrawUtils, SystemFontsDrawRealTextAtTheAskedSize) {
    py::gil_scoped_acquire gil;
    py::dict ns = run(R"(
def drawn(font, ch):
    im = Image.new("L", (40, 40))
    ImageDraw.Draw(im).text((5, 5), ch, font=font, fill=255)
    return im.tobytes()

def covers_chinese(font):
    # A face without the glyph draws its "missing" box for both characters.
    return drawn(font, "中") != drawn(font, "\U0010FFFD")

fonts = {(b, c): du.load_font(20, b, cjk=c) for b in (False, True) for c in (False, True)}
kinds = sorted({type(f).__name__ for f in fonts.values()})
sizes = sorted({f.size for f in fonts.values()})
bold_style = fonts[(True, False)].font.style
regular_style = fonts[(False, False)].font.style
chinese = [covers_chinese(fonts[(b, True)]) for b in (False, True)]
)");
    EXPECT_EQ(repr(ns["kinds"]), "['FreeTypeFont']");
    EXPECT_EQ(repr(ns["sizes"]), "[20]");
    EXPECT_NE(ns["bold_style"].cast<std::string>().find("Bold"), std::string::npos);
    EXPECT_EQ(ns["regular_style"].cast<std::string>().find("Bold"), std::string::npos);
    EXPECT_EQ(repr(ns["chinese"]), "[True, True]");
}

// The text is drawn where its own box, measured at the origin, puts its
// right end on x: the ink is the origin rendering moved by (x - width, y).
// The reference is drawn away from the image edge so that a glyph with a
// negative left bearing ("j") is not clipped.
TEST_F(DrawUtils, TextRightEndsAtX) {
    py::gil_scoped_acquire gil;
    py::dict ns = run(R"(
def ink(draw_it):
    im = Image.new("L", (260, 80))
    draw_it(ImageDraw.Draw(im))
    return im.getbbox()

x, y = 200, 30
out = []
for font in (ImageFont.FreeTypeFont(SANS, 22), ImageFont.load_default()):
    for text in ("H", "123", "j", "Wj 88"):
        left, _, right, _ = font.getbbox(text)
        l0, t0, r0, b0 = ink(lambda d: d.text((20, 20), text, font=font, fill=255))
        dx, dy = x - (right - left) - 20, y - 20
        want = (l0 + dx, t0 + dy, r0 + dx, b0 + dy)
        got = ink(lambda d: du.text_right(d, (x, y), text, font, 255))
        if got != want:
            out.append((text, type(font).__name__, got, want))
)");
    EXPECT_EQ(repr(ns["out"]), "[]");
}

TEST_F(DrawUtils, GaugeSweepsClockwiseFromLowerLeft) {
    const struct {
        const char* value;
        int end_deg;  // where the value arc ends; -225 for none
    } cases[] = {
        {"50", -90}, {"33.3", -136}, {"1", -223},   {"100", 45},
        {"150", 45}, {"0", -225},    {"-10", -225}, {"float('nan')", 45},
    };
    py::gil_scoped_acquire gil;
    py::dict ns = run(R"(
import math
RED, BG = (255, 0, 0), (0, 0, 0)
CX, CY, R, W = 100, 100, 80, 10

def at(im, rho, deg):
    a = math.radians(deg)
    return im.getpixel((round(CX + rho * math.cos(a)), round(CY + rho * math.sin(a))))

def sweep(value):
    im = Image.new("RGB", (200, 200), BG)
    du.gauge(ImageDraw.Draw(im), CX, CY, R, value, RED, width=W)
    mid = R - W / 2
    ring = {deg: at(im, mid, deg) for deg in range(-224, 45)}
    bottom = {at(im, mid, deg) for deg in range(50, 131)}
    return im, ring, bottom
)");
    for (const auto& c : cases) {
        py::dict local(ns);
        local["value"] = py::eval(c.value, ns);
        local["end"] = c.end_deg;
        py::exec(R"(
im, ring, bottom = sweep(value)
wrong = [(d, p) for d, p in ring.items()
         if d != end and p != (RED if d < end else du.gauge.__defaults__[0])]
)",
                 local);
        EXPECT_EQ(repr(local["wrong"]), "[]") << "value " << c.value;
        EXPECT_EQ(repr(local["bottom"]), "{(0, 0, 0)}") << "value " << c.value;
    }
    // The stroke is a band inside the box, from r inward by the width.
    py::exec(R"(
im, _, _ = sweep(100)
band = [at(im, rho, -90) for rho in (R + 2, R - 1, R - W + 2, R - W - 2)]
)",
             ns);
    EXPECT_EQ(repr(ns["band"]), "[(0, 0, 0), (255, 0, 0), (255, 0, 0), (0, 0, 0)]");
}

// A stream worker and a preview worker ask for fonts at once. Both must be
// inside the loading step together (the cache lock is not held while a font
// loads), and both must come away with the one font that the cache keeps.
TEST_F(DrawUtils, TwoThreadsLoadFontsAtOnce) {
    std::optional<py::dict> ns;  // set and reset under the GIL
    {
        py::gil_scoped_acquire gil;
        ns = run(R"(
import threading
both_loading = threading.Barrier(2, timeout=20)
host_lookup = du._font_candidates
calls = []
def candidates(bold, cjk):
    calls.append((bold, cjk))
    if len(calls) <= 2:
        both_loading.wait()
    return host_lookup(bold, cjk)
du._font_candidates = candidates

def worker():
    first = du.load_font(30)
    stray = []
    for size in range(8, 41, 4):
        for bold in (False, True):
            for cjk in (False, True):
                font = du.load_font(size, bold, cjk=cjk)
                if font is not du._FONT_CACHE[(size, bold, cjk)]:
                    stray.append((size, bold, cjk))
    return first, stray
results = [None, None]
)");
    }
    std::string errors[2];
    auto work = [&](int n) {
        py::gil_scoped_acquire gil;
        try {
            py::dict local;
            local["n"] = n;
            py::exec("results[n] = worker()", *ns, local);
        } catch (const py::error_already_set& e) {
            errors[n] = e.what();
        }
    };
    std::thread a(work, 0);
    std::thread b(work, 1);
    a.join();
    b.join();

    py::gil_scoped_acquire gil;
    py::dict d = std::move(*ns);  // released before the GIL is
    ns.reset();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    if (errors[0].empty() && errors[1].empty()) {
        py::exec(R"(
same_first = results[0][0] is results[1][0] is du._FONT_CACHE[(30, False, False)]
strays = results[0][1] + results[1][1]
keys = len(du._FONT_CACHE)
)",
                 d);
        EXPECT_TRUE(d["same_first"].cast<bool>());
        EXPECT_EQ(repr(d["strays"]), "[]");
        EXPECT_EQ(d["keys"].cast<int>(), 9 * 4 + 1);
    }
}

}  // namespace
}  // namespace lumetra
