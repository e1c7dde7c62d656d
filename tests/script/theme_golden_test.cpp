// The shipped themes, rendered through discovery and ThemeHandle with fixed
// samples and a fixed time, compared with checked-in frames. A change to the
// host that alters what a theme draws (sample fields, the date and time
// handed over, fonts, the image hand-over) shows up here. The frames and
// samples are listed in fixtures/golden/frames.json; regenerate.sh there
// redraws them after a deliberate change of look.
#include "app/core/metrics/metrics.h"
#include "app/core/orientation.h"
#include "app/script/interpreter.h"
#include "app/themes/loader.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QImage>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;
using nlohmann::json;

namespace lumetra {
namespace {

const QString GOLDEN_DIR = QStringLiteral(LUMETRA_TEST_FIXTURES "/golden");
const QString THEMES_DIR = QStringLiteral(LUMETRA_SOURCE_DIR "/themes");
// Its frames show the photos of the shared album, not the sample.
constexpr const char* SLIDESHOW_THEME_ID = "photo_slideshow_portrait";

// A single changed figure (one temperature, one percentage) alters only
// 0.015% to 0.1% of a frame's pixels, so the share of pixels allowed to
// differ is kept below that; small differences in anti-aliasing pass.
constexpr int CHANNEL_TOLERANCE = 8;
constexpr double MAX_DIFFERING_SHARE = 0.0001;
constexpr double MAX_MEAN_DIFFERENCE = 0.05;

const json& golden_spec() {
    static const json spec = [] {
        QFile f(GOLDEN_DIR + "/frames.json");
        if (!f.open(QIODevice::ReadOnly))
            throw std::runtime_error("cannot read golden/frames.json");
        return json::parse(f.readAll().toStdString());
    }();
    return spec;
}

SysSnapshot snapshot_from(const json& j) {
    SysSnapshot s;
    s.host = j.at("host");
    s.source = j.at("source");
    s.cpu_name = j.at("cpu_name");
    s.cpu_usage = j.at("cpu_usage");
    s.cpu_temp = j.at("cpu_temp");
    s.cpu_clock = j.at("cpu_clock");
    s.cpu_fan = j.at("cpu_fan");
    s.gpu_name = j.at("gpu_name");
    s.gpu_usage = j.at("gpu_usage");
    s.gpu_temp = j.at("gpu_temp");
    s.gpu_clock = j.at("gpu_clock");
    s.gpu_fan = j.at("gpu_fan");
    s.ram_total_gb = j.at("ram_total_gb");
    s.ram_used_mb = j.at("ram_used_mb");
    s.ram_percent = j.at("ram_percent");
    for (const auto& d : j.at("disks")) s.disks.emplace_back(d.at(0), d.at(1));
    s.net_up_kb = j.at("net_up_kb");
    s.net_down_kb = j.at("net_down_kb");
    s.fps = j.at("fps");
    return s;
}

struct GoldenFrame {
    std::string theme;
    int orient = 0;
    std::string sample;
    std::string png;
};

void PrintTo(const GoldenFrame& frame, std::ostream* out) {
    *out << frame.theme << " at " << frame.orient << "° with the " << frame.sample << " sample";
}

// Read while tests are registered: a missing or broken list must not take
// the whole test program down, so it reads as no frames here and fails in
// EveryThemeHasAGoldenFrame instead.
std::vector<GoldenFrame> golden_frames() {
    std::vector<GoldenFrame> out;
    try {
        for (const auto& f : golden_spec().at("frames"))
            out.push_back({f.at("theme"), f.at("orient"), f.at("sample"), f.at("png")});
    } catch (const std::exception&) {
        return {};
    }
    return out;
}

struct Difference {
    double differing_share = 1.0;  // pixels with a channel off by more than the tolerance
    double mean = 255.0;           // mean absolute difference over all channels
};

Difference compare(const QImage& a, const QImage& b) {
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    long long differing = 0;
    double total = 0.0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int col = 0; col < x.width(); ++col, p += 4, q += 4) {
            int worst = 0;
            for (int c = 0; c < 4; ++c) {
                const int d = std::abs(int(p[c]) - int(q[c]));
                worst = std::max(worst, d);
                total += d;
            }
            if (worst > CHANNEL_TOLERANCE) ++differing;
        }
    }
    const double pixels = double(x.width()) * x.height();
    return {differing / pixels, total / (pixels * 4)};
}

// Which file load_font resolves to: the goldens were drawn with DejaVu Sans,
// and a machine without it draws every text differently.
std::string font_in_use() {
    py::gil_scoped_acquire gil;
    try {
        const py::object font = py::module_::import("app.themes.draw_utils").attr("load_font")(20);
        return py::hasattr(font, "path") ? font.attr("path").cast<std::string>()
                                         : "the built-in default";
    } catch (const py::error_already_set& e) {
        return e.what();
    }
}

class ThemeGolden : public ::testing::TestWithParam<GoldenFrame> {
protected:
    static void SetUpTestSuite() { script::start_interpreter(); }

    // Fresh theme objects for every frame, so state a theme keeps between
    // frames (history, caches) cannot make the result depend on test order.
    ThemeHandle discover(const std::string& id) {
        cache.set_themes_path(THEMES_DIR);
        for (const ThemeHandle& theme : cache.discover_themes(true))
            if (theme.id() == id) return theme;
        return {};
    }

    ThemeCache cache;
};

TEST_P(ThemeGolden, MatchesTheCheckedInFrame) {
    const GoldenFrame& frame = GetParam();
    const ThemeHandle theme = discover(frame.theme);
    ASSERT_TRUE(theme.valid()) << "no theme '" << frame.theme << "' in "
                               << THEMES_DIR.toStdString();

    const json& spec = golden_spec();
    const SysSnapshot snap = snapshot_from(spec.at("samples").at(frame.sample));
    const QDateTime now =
        QDateTime::fromString(QString::fromStdString(spec.at("now")), Qt::ISODate);
    ASSERT_TRUE(now.isValid());
    const QImage actual = theme.render_frame(snap, now, spec.at("t").get<double>(), frame.orient);

    const auto [cw, ch] = theme.canvas_size(frame.orient);
    EXPECT_EQ(actual.size(), QSize(cw, ch)) << "the frame is not the theme's canvas size";

    const QString expected_path = GOLDEN_DIR + "/" + QString::fromStdString(frame.png);
    const QImage expected(expected_path);
    ASSERT_FALSE(expected.isNull()) << "cannot read " << expected_path.toStdString();

    Difference diff;
    if (actual.size() == expected.size()) diff = compare(actual, expected);
    if (actual.size() != expected.size() || diff.differing_share > MAX_DIFFERING_SHARE ||
        diff.mean > MAX_MEAN_DIFFERENCE) {
        const auto out_dir = std::filesystem::current_path() / "golden-actual";
        std::filesystem::create_directories(out_dir);
        const auto out = (out_dir / frame.png).string();
        actual.save(QString::fromStdString(out));
        ADD_FAILURE() << frame.theme << " at " << frame.orient << "° differs from "
                      << expected_path.toStdString() << ": size " << actual.width() << "x"
                      << actual.height() << " vs " << expected.width() << "x" << expected.height()
                      << ", " << diff.differing_share * 100 << "% of pixels off by more than "
                      << CHANNEL_TOLERANCE << ", mean difference " << diff.mean
                      << ". Fonts resolve to " << font_in_use() << ". The frame drawn now is in "
                      << out;
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, ThemeGolden, ::testing::ValuesIn(golden_frames()),
                         [](const ::testing::TestParamInfo<GoldenFrame>& test_info) {
                             std::string name =
                                 test_info.param.png.substr(0, test_info.param.png.rfind('.'));
                             std::replace_if(
                                 name.begin(), name.end(),
                                 [](char c) {
                                     return !std::isalnum(static_cast<unsigned char>(c));
                                 },
                                 '_');
                             return name;
                         });

class ShippedThemes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { script::start_interpreter(); }

    std::vector<ThemeHandle> discover() {
        cache.set_themes_path(THEMES_DIR);
        return cache.discover_themes(true);
    }

    // The themes that draw the sample: those with golden frames.
    std::vector<ThemeHandle> sample_themes() {
        std::set<std::string> covered;
        for (const auto& frame : golden_frames()) covered.insert(frame.theme);
        std::vector<ThemeHandle> out;
        for (const ThemeHandle& theme : discover())
            if (covered.count(theme.id())) out.push_back(theme);
        return out;
    }

    ThemeCache cache;
    const QDateTime now{QDate(2026, 5, 17), QTime(9, 41, 30)};
};

// Every script in themes/ loads, and a theme added there without a golden
// frame would go unchecked.
TEST_F(ShippedThemes, EveryThemeLoadsAndHasAGoldenFrame) {
    ASSERT_NO_THROW(golden_spec().at("frames"));
    std::set<std::string> covered;
    for (const auto& frame : golden_frames()) covered.insert(frame.theme);
    std::set<std::string> shipped;
    for (const ThemeHandle& theme : discover())
        if (theme.id() != SLIDESHOW_THEME_ID) shipped.insert(theme.id());
    EXPECT_TRUE(cache.last_errors().empty()) << cache.last_errors().front();
    EXPECT_EQ(shipped, covered);
    EXPECT_TRUE(shipped.count("classic_portrait"));
}

// Collectors pass on what sensors and AIDA64 report: the themes must draw
// something sensible from any of it, in every orientation, and never raise.
TEST_F(ShippedThemes, DrawOddSamplesInEveryOrientation) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();

    SysSnapshot not_numbers;
    for (double* f : {&not_numbers.cpu_usage, &not_numbers.cpu_temp, &not_numbers.cpu_clock,
                      &not_numbers.gpu_usage, &not_numbers.gpu_temp, &not_numbers.gpu_clock,
                      &not_numbers.ram_total_gb, &not_numbers.ram_used_mb, &not_numbers.ram_percent,
                      &not_numbers.net_up_kb, &not_numbers.net_down_kb, &not_numbers.fps})
        *f = nan;
    not_numbers.disks = {{"C:/", nan}};

    SysSnapshot out_of_range;
    out_of_range.cpu_usage = -40;
    out_of_range.gpu_usage = 1e300;
    out_of_range.cpu_temp = -273;
    out_of_range.gpu_temp = inf;
    out_of_range.cpu_clock = 1e15;
    out_of_range.gpu_clock = -inf;
    out_of_range.ram_total_gb = -1;
    out_of_range.ram_used_mb = 1e308;
    out_of_range.ram_percent = 250;
    out_of_range.disks = {{"C:/", -5}, {"D:/", inf}, {"E:/", 1e9}, {"F:/", 50}, {"G:/", 50}};
    out_of_range.net_up_kb = 1e300;
    out_of_range.net_down_kb = -inf;
    out_of_range.fps = 1e12;

    SysSnapshot long_texts;
    long_texts.host = std::string(300, 'W') + " 一台计算机\n\t";
    long_texts.source = "some-future-source-with-a-long-name";
    long_texts.cpu_name = "AMD Ryzen Threadripper PRO 7995WX 96-Cores with a very long suffix";
    long_texts.gpu_name = "";
    long_texts.ram_total_gb = 0.5;
    long_texts.ram_used_mb = 2048;
    long_texts.disks = {
        {"", 10}, {"网络驱动器网络驱动器网络驱动器", 99.99}, {std::string(80, 'x'), 0}};

    const SysSnapshot defaults;  // zeros, no drives, the preview's fps of 0

    const auto themes = sample_themes();
    ASSERT_FALSE(themes.empty());
    for (const ThemeHandle& theme : themes) {
        for (const SysSnapshot* snap : std::initializer_list<const SysSnapshot*>{
                 &not_numbers, &out_of_range, &long_texts, &defaults}) {
            for (int orient : {0, 90, 180, 270}) {
                SCOPED_TRACE(theme.id() + " at " + std::to_string(orient) + "° with " +
                             to_string(*snap));
                QImage frame;
                EXPECT_NO_THROW(frame = theme.render_frame(*snap, now, 1.0, orient));
                const auto [cw, ch] = theme.canvas_size(orient);
                EXPECT_EQ(frame.size(), QSize(cw, ch));
            }
        }
    }
}

// The panels each shipped theme is made for, in every orientation it claims:
// the frame it returns must already have the pic size's shape, or the device
// gets it stretched. A uniform scale would be harmless, so only the aspect
// is compared.
// A stream hands each frame into one of two buffers in turn, and a frame
// that names the rows it drew gets only those copied: what the device gets
// is still every pixel the theme drew, as a whole copy into a new buffer
// shows, frame after frame of figures that change now and then.
TEST_F(ShippedThemes, FramesCopiedInTurnIntoTwoBuffersAreWholeFrames) {
    ThemeCache other;
    other.set_themes_path(THEMES_DIR);
    std::map<std::string, ThemeHandle> whole;
    for (const ThemeHandle& theme : other.discover_themes(true)) whole.emplace(theme.id(), theme);
    for (const ThemeHandle& theme : sample_themes()) {
        SCOPED_TRACE(theme.id());
        const ThemeHandle& twin = whole.at(theme.id());
        QImage buffers[2];
        SysSnapshot snap;
        snap.disks = {{"C:", 41.0}};
        for (int i = 0; i < 40; ++i) {
            if (i % 3 == 0) snap.cpu_usage = 7.0 * i;
            if (i % 5 == 0) snap.net_down_kb = 100.0 * i;
            if (i % 7 == 0) snap.ram_used_mb = 4000.0 + 50.0 * i;
            if (i % 11 == 0) snap.disks.emplace_back("D:", 3.0 * i);
            snap.fps = i % 4 == 0 ? 9.5 : 9.7;
            const QDateTime at = now.addMSecs(100LL * i);
            QImage& turn = buffers[i % 2];
            theme.render_frame(snap, at, 0.1 * i, 0, turn);
            const QImage fresh = twin.render_frame(snap, at, 0.1 * i, 0);
            ASSERT_EQ(turn, fresh) << "frame " << i;
        }
    }
}

TEST_F(ShippedThemes, FramesHaveThePicSizesAspect) {
    struct Claim {
        const char* theme;
        int screen_w, screen_h;
        std::vector<int> orientations;
    };
    const Claim claims[] = {
        {"classic_portrait", 720, 1280, {0, 180}},
        {"wide_dashboard", 720, 1280, {0, 90, 180, 270}},
        {"bar_strip", 1920, 480, {0, 180}},
        {"bar_strip", 480, 1920, {90, 270}},
        {SLIDESHOW_THEME_ID, 720, 1280, {0, 90, 180, 270}},
    };
    std::map<std::string, ThemeHandle> by_id;
    for (const ThemeHandle& theme : discover()) by_id.emplace(theme.id(), theme);
    std::set<std::string> claimed;
    for (const Claim& claim : claims) {
        claimed.insert(claim.theme);
        ASSERT_TRUE(by_id.count(claim.theme)) << claim.theme;
        const ThemeHandle& theme = by_id.at(claim.theme);
        for (const int orient : claim.orientations) {
            SCOPED_TRACE(std::string(claim.theme) + " on " + std::to_string(claim.screen_w) + "x" +
                         std::to_string(claim.screen_h) + " at " + std::to_string(orient) + "°");
            const QImage frame = theme.render_frame(SysSnapshot{}, now, 1.0, orient);
            ASSERT_FALSE(frame.isNull());
            const PicSize pic = pic_size(claim.screen_w, claim.screen_h, Value(orient));
            const double want = double(pic.width) / pic.height;
            const double got = double(frame.width()) / frame.height();
            EXPECT_NEAR(got / want, 1.0, 0.01) << "frame " << frame.width() << "x" << frame.height()
                                               << ", pic size " << pic.width << "x" << pic.height;
        }
    }
    std::set<std::string> shipped;
    for (const auto& [id, theme] : by_id) shipped.insert(id);
    EXPECT_EQ(claimed, shipped) << "a shipped theme without its panels in this table";

    // Made for one mounting of a portrait panel: picking it turns the
    // mounting back to upright. The others suit every mounting of their
    // panels and ask for none.
    EXPECT_EQ(by_id.at("classic_portrait").preferred_orientation(), 0);
    EXPECT_EQ(by_id.at("wide_dashboard").preferred_orientation(), std::nullopt);
    EXPECT_EQ(by_id.at("bar_strip").preferred_orientation(), std::nullopt);
}

}  // namespace
}  // namespace lumetra
