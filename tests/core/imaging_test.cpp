#include "app/core/imaging/imaging.h"
#include "app/core/imaging/imaging_kernels.h"
#include "app/core/imaging/imaging_parallel.h"
#include "app/platform/child_process.h"
#include "app/platform/clock.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace lumetra::imaging {
namespace {

// Every kernel level this processor can run; each test runs at all of them.
std::vector<KernelLevel> levels() {
    std::vector<KernelLevel> out{KernelLevel::Portable};
    if (supported_kernel_level() != KernelLevel::Portable) out.push_back(supported_kernel_level());
    return out;
}

class LevelGuard {
public:
    LevelGuard() : _saved(kernel_level()) {}
    ~LevelGuard() { set_kernel_level(_saved); }
    LevelGuard(const LevelGuard&) = delete;
    LevelGuard& operator=(const LevelGuard&) = delete;

private:
    KernelLevel _saved;
};

const char* level_name(KernelLevel level) {
    return level == KernelLevel::Portable ? "portable" : "avx2";
}

// Noise in every channel; for RGBA a third of the pixels are fully
// transparent and a third opaque, since premultiplication treats those apart.
QImage noise(int w, int h, QImage::Format format, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    QImage image(w, h, format);
    const int bpp = format == RGBA ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < w * bpp; ++x) p[x] = static_cast<uchar>(byte(gen));
        if (bpp == 4) {
            for (int x = 0; x < w; ++x) {
                const int pick = byte(gen) % 3;
                if (pick == 0) p[4 * x + 3] = 0;
                if (pick == 1) p[4 * x + 3] = 255;
            }
        }
    }
    return image;
}

QByteArray packed_bytes(const QImage& image) {
    const int row = image.width() * (image.format() == RGBA ? 4 : 3);
    QByteArray out;
    for (int y = 0; y < image.height(); ++y) {
        out.append(reinterpret_cast<const char*>(image.constScanLine(y)), row);
    }
    return out;
}

// Number of bytes that differ, after checking size and format.
int differing_bytes(const QImage& image, const QByteArray& expected) {
    const QByteArray got = packed_bytes(image);
    if (got.size() != expected.size()) return -1;
    int n = 0;
    for (qsizetype i = 0; i < got.size(); ++i) n += got[i] != expected[i];
    return n;
}

struct ResizeCase {
    const char* name;
    int w, h, to_w, to_h;
};

// Shapes that reach every branch of the resampler: both passes, one pass
// only, windows clipped at both edges, single-pixel rows and columns,
// row lengths that leave vector tails, and windows too wide for the vector
// kernels' weight tables.
const ResizeCase RESIZE_CASES[] = {
    {"upscale", 37, 23, 101, 67},
    {"downscale", 211, 157, 61, 43},
    {"stretch_wide_flat", 64, 48, 160, 20},
    {"horizontal_only", 90, 40, 33, 40},
    {"vertical_only", 40, 90, 40, 211},
    {"one_pixel_wide", 1, 40, 7, 25},
    {"one_pixel_tall", 40, 1, 13, 3},
    {"single_pixel_up", 1, 1, 5, 4},
    {"down_to_one_pixel", 50, 30, 1, 1},
    {"odd_tails", 131, 77, 45, 199},
    {"very_wide_window", 1500, 6, 9, 6},
    {"very_tall_window", 6, 900, 6, 3},
    // Large enough that both passes are shared with the helper thread.
    {"shared_passes", 300, 200, 420, 330},
};

const double BLEND_WEIGHTS[] = {0.5, 0.3, 0.0, 1.0, 1.3, -0.25};

// Runs every case through Pillow once for the whole suite.
class PillowReference : public ::testing::Test {
protected:
    struct Item {
        std::string label;
        QImage input;
        QImage other;
        int to_w = 0;
        int to_h = 0;
        double weight = 0;
        QByteArray expected;
    };

    static void SetUpTestSuite() {
        _dir = new QTemporaryDir;
        _resizes = new std::vector<Item>;
        _blends = new std::vector<Item>;
        std::string manifest = "[";
        unsigned seed = 1;
        auto add = [&](const std::string& json) {
            if (manifest.size() > 1) manifest += ",";
            manifest += json;
            ++seed;
        };
        auto save = [&](const QImage& image, const std::string& name) {
            QFile f(_dir->filePath(QString::fromStdString(name)));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(packed_bytes(image));
        };
        for (QImage::Format format : {RGB, RGBA}) {
            const std::string mode = format == RGBA ? "RGBA" : "RGB";
            for (const ResizeCase& c : RESIZE_CASES) {
                Item item;
                item.label = std::string(c.name) + "/" + mode;
                item.input = noise(c.w, c.h, format, seed);
                item.to_w = c.to_w;
                item.to_h = c.to_h;
                const std::string file = "r" + std::to_string(_resizes->size()) + mode;
                save(item.input, file + ".in");
                add("{\"op\":\"resize\",\"mode\":\"" + mode + "\",\"size\":[" +
                    std::to_string(c.w) + "," + std::to_string(c.h) + "],\"input\":\"" + file +
                    ".in\",\"to\":[" + std::to_string(c.to_w) + "," + std::to_string(c.to_h) +
                    "],\"output\":\"" + file + ".out\"}");
                _resizes->push_back(item);
            }
            for (double weight : BLEND_WEIGHTS) {
                Item item;
                item.label = "blend " + std::to_string(weight) + "/" + mode;
                item.input = noise(67, 19, format, seed);
                item.other = noise(67, 19, format, seed + 1000);
                item.weight = weight;
                const std::string file = "b" + std::to_string(_blends->size()) + mode;
                save(item.input, file + ".a");
                save(item.other, file + ".b");
                char w[32];
                std::snprintf(w, sizeof w, "%.17g", weight);
                add("{\"op\":\"blend\",\"mode\":\"" + mode + "\",\"size\":[67,19],\"input\":\"" +
                    file + ".a\",\"other\":\"" + file + ".b\",\"weight\":" + w + ",\"output\":\"" +
                    file + ".out\"}");
                _blends->push_back(item);
            }
        }
        manifest += "]";
        QFile m(_dir->filePath("manifest.json"));
        ASSERT_TRUE(m.open(QIODevice::WriteOnly));
        m.write(manifest.c_str());
        m.close();

        // Through the program's own child runner rather than QProcess: after
        // a QProcess, ThreadSanitizer loses track of this process's threads
        // and reports races in the imaging helper that are not there. The
        // runner drops the script's error output, so a failure here is best
        // read by running the script by hand.
        SteadyClock clock;
        const platform::ChildResult python = platform::run_child(
            LUMETRA_PYTHON,
            {LUMETRA_TEST_FIXTURES "/imaging/pillow_reference.py", m.fileName().toStdString()}, 60,
            clock);
        ASSERT_TRUE(python.succeeded())
            << "Pillow reference failed (exit code " << python.exit_code << "): " << python.output;
        _pillow_version =
            new std::string(QByteArray::fromStdString(python.output).trimmed().toStdString());

        int r = 0;
        int b = 0;
        for (Item& item : *_resizes) {
            QFile f(_dir->filePath(
                QString::fromStdString("r" + std::to_string(r++) +
                                       (item.input.format() == RGBA ? "RGBA" : "RGB") + ".out")));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            item.expected = f.readAll();
        }
        for (Item& item : *_blends) {
            QFile f(_dir->filePath(
                QString::fromStdString("b" + std::to_string(b++) +
                                       (item.input.format() == RGBA ? "RGBA" : "RGB") + ".out")));
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            item.expected = f.readAll();
        }
        _ready = true;
    }

    void SetUp() override { ASSERT_TRUE(_ready) << "no Pillow reference results"; }

    static void TearDownTestSuite() {
        delete _dir;
        delete _resizes;
        delete _blends;
        delete _pillow_version;
    }

    static QTemporaryDir* _dir;
    static std::vector<Item>* _resizes;
    static std::vector<Item>* _blends;
    static std::string* _pillow_version;
    static bool _ready;
};

QTemporaryDir* PillowReference::_dir = nullptr;
std::vector<PillowReference::Item>* PillowReference::_resizes = nullptr;
std::vector<PillowReference::Item>* PillowReference::_blends = nullptr;
std::string* PillowReference::_pillow_version = nullptr;
bool PillowReference::_ready = false;

// The resampler repeats Pillow's integer arithmetic, so every byte must
// match; a difference of one is already a fault in the weights or rounding.
TEST_F(PillowReference, LanczosResizeMatchesPillowExactly) {
    RecordProperty("pillow", *_pillow_version);
    LevelGuard guard;
    for (KernelLevel level : levels()) {
        set_kernel_level(level);
        for (const Item& item : *_resizes) {
            SCOPED_TRACE(item.label + " at " + level_name(level));
            const QImage out = resize_lanczos(item.input, item.to_w, item.to_h);
            ASSERT_EQ(out.format(), item.input.format());
            ASSERT_EQ(out.size(), QSize(item.to_w, item.to_h));
            EXPECT_EQ(differing_bytes(out, item.expected), 0);
        }
    }
}

TEST_F(PillowReference, ResamplerReusedAcrossSizesMatchesPillow) {
    // One Resampler through every case in turn: cached weights and scratch
    // from the previous size must never leak into the next result.
    LevelGuard guard;
    for (KernelLevel level : levels()) {
        set_kernel_level(level);
        Resampler resampler;
        QImage out;
        for (const Item& item : *_resizes) {
            SCOPED_TRACE(item.label + " at " + level_name(level));
            resampler.resize(item.input, item.to_w, item.to_h, out);
            EXPECT_EQ(differing_bytes(out, item.expected), 0);
        }
    }
}

TEST_F(PillowReference, BlendMatchesPillowExactly) {
    LevelGuard guard;
    for (KernelLevel level : levels()) {
        set_kernel_level(level);
        for (const Item& item : *_blends) {
            SCOPED_TRACE(item.label + " at " + level_name(level));
            EXPECT_EQ(differing_bytes(blend(item.input, item.other, item.weight), item.expected),
                      0);
        }
    }
}

TEST(ImagingResize, SameSizeIsAnExactCopyEvenForTranslucentPixels) {
    // Premultiplying and back would lose precision in translucent pixels;
    // Pillow skips both when the size does not change, and so must we.
    const QImage src = noise(33, 17, RGBA, 7);
    const QImage out = resize_lanczos(src, 33, 17);
    EXPECT_EQ(packed_bytes(out), packed_bytes(src));
    EXPECT_NE(out.constBits(), src.constBits());
}

TEST(ImagingResize, WindowIsTheCropOfTheWholeResize) {
    struct Case {
        QSize from, to;
        QRect window;
    };
    // Both passes, one pass only, no pass at all, windows at the edges and
    // in the middle, and one large enough to be shared with the helper.
    const Case cases[] = {
        {{211, 157}, {61, 43}, {10, 5, 30, 20}},
        {{37, 23}, {101, 67}, {0, 0, 101, 1}},
        {{90, 40}, {33, 40}, {20, 3, 13, 30}},
        {{40, 90}, {40, 211}, {7, 200, 33, 11}},
        {{64, 48}, {64, 48}, {5, 6, 7, 8}},
        {{131, 77}, {45, 199}, {44, 0, 1, 199}},
        {{2000, 1500}, {1707, 1280}, {493, 0, 720, 1280}},
    };
    LevelGuard guard;
    for (KernelLevel level : levels()) {
        set_kernel_level(level);
        for (QImage::Format format : {RGB, RGBA}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::to_string(c.from.width()) + "x" +
                             std::to_string(c.from.height()) + " to " +
                             std::to_string(c.to.width()) + "x" + std::to_string(c.to.height()) +
                             " " + level_name(level) + (format == RGBA ? " RGBA" : " RGB"));
                const QImage src = noise(c.from.width(), c.from.height(), format, 11);
                const QImage whole = resize_lanczos(src, c.to.width(), c.to.height());
                Resampler resampler;
                QImage window;
                resampler.resize(src, c.to.width(), c.to.height(), c.window, window);
                EXPECT_EQ(packed_bytes(window), packed_bytes(crop(whole, c.window)));

                // The same from only the columns that the window reads, and
                // a refusal when one of them is missing.
                auto [first, last] = Resampler::source_columns(c.from.width(), c.to.width(),
                                                               c.window.left(), c.window.width());
                if (c.from.width() == c.to.width()) {
                    first = c.window.left();
                    last = c.window.left() + c.window.width();
                }
                const QImage part =
                    src.copy(first, 0, last - first, src.height()).convertToFormat(format);
                QImage from_part;
                resampler.resize_part(part, first, c.from.width(), c.to.width(), c.to.height(),
                                      c.window, from_part);
                EXPECT_EQ(packed_bytes(from_part), packed_bytes(window));
                const QImage short_part =
                    src.copy(first + 1, 0, last - first - 1, src.height()).convertToFormat(format);
                EXPECT_THROW(
                    resampler.resize_part(short_part, first + 1, c.from.width(), c.to.width(),
                                          c.to.height(), c.window, from_part),
                    std::invalid_argument);
            }
        }
    }
}

TEST(ImagingResize, RejectsEmptyTargetsAndForeignFormats) {
    const QImage src = noise(8, 8, RGB, 1);
    EXPECT_THROW(resize_lanczos(src, 0, 5), std::invalid_argument);
    EXPECT_THROW(resize_lanczos(src, 5, -1), std::invalid_argument);
    EXPECT_THROW(resize_lanczos(QImage(), 5, 5), std::invalid_argument);
    EXPECT_THROW(resize_lanczos(src.convertToFormat(QImage::Format_ARGB32), 5, 5),
                 std::invalid_argument);
    Resampler resampler;
    QImage out;
    for (const QRect& window : {QRect(0, 0, 0, 5), QRect(-1, 0, 5, 5), QRect(1, 1, 5, 5)}) {
        EXPECT_THROW(resampler.resize(src, 5, 5, window, out), std::invalid_argument);
    }
}

// The exact integer division that the vector kernel replaces with a single
// precision one is checked over its whole domain, as are the premultiplying
// products.
TEST(ImagingKernels, PremultiplyRoundTripMatchesIntegerFormulaForEveryValue) {
    std::vector<std::uint8_t> pixels;
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            pixels.insert(pixels.end(), {std::uint8_t(c), std::uint8_t(255 - c),
                                         std::uint8_t(c / 2), std::uint8_t(a)});
        }
    }
    const int count = static_cast<int>(pixels.size() / 4);
    LevelGuard guard;
    for (KernelLevel level : levels()) {
        set_kernel_level(level);
        SCOPED_TRACE(level_name(level));
        const detail::Kernels& k = detail::active_kernels();
        std::vector<std::uint8_t> pre(pixels.size());
        k.premultiply(pixels.data(), pre.data(), count);
        std::vector<std::uint8_t> back = pixels;
        k.unpremultiply(back.data(), count);
        int bad_pre = 0;
        int bad_back = 0;
        for (int i = 0; i < count; ++i) {
            const unsigned a = pixels[4 * i + 3];
            for (int ch = 0; ch < 3; ++ch) {
                const unsigned c = pixels[4 * i + ch];
                const unsigned t = c * a + 128;
                bad_pre += pre[4 * i + ch] != ((t >> 8) + t) >> 8;
                const unsigned q = (a == 0 || a == 255) ? c : std::min(255u, 255 * c / a);
                bad_back += back[4 * i + ch] != q;
            }
            bad_pre += pre[4 * i + 3] != a;
            bad_back += back[4 * i + 3] != a;
        }
        EXPECT_EQ(bad_pre, 0);
        EXPECT_EQ(bad_back, 0);
    }
}

// Where pixel (x, y) of a w x h image lands, straight from the table of turns.
QPoint turned(int x, int y, int w, int h, int degrees) {
    switch (degrees) {
        case 90:
            return {y, w - 1 - x};
        case 180:
            return {w - 1 - x, h - 1 - y};
        case 270:
            return {h - 1 - y, x};
        default:
            return {x, y};
    }
}

TEST(ImagingRotate, EveryPixelLandsWhereTheTurnSays) {
    // Sizes around the 8-pixel tiles and 5-pixel runs of the vector kernels,
    // so that full tiles, partial tiles and the scalar edges all take part;
    // the last three are large enough to be turned in strips by two threads,
    // the first of them still with the kernels' cache-sized paths.
    const QSize sizes[] = {{1, 1},   {1, 9},     {9, 1},     {7, 5},    {8, 8},
                           {17, 16}, {37, 29},   {64, 40},   {203, 77}, {16, 9},
                           {9, 18},  {243, 197}, {725, 483}, {483, 725}};
    LevelGuard guard;
    for (KernelLevel level : levels()) {
        set_kernel_level(level);
        for (QImage::Format format : {RGB, RGBA}) {
            const int bpp = format == RGBA ? 4 : 3;
            for (const QSize& size : sizes) {
                const QImage src =
                    noise(size.width(), size.height(), format, size.width() * 31 + size.height());
                for (int degrees : {0, 90, 180, 270}) {
                    SCOPED_TRACE(std::to_string(size.width()) + "x" +
                                 std::to_string(size.height()) + " bpp " + std::to_string(bpp) +
                                 " at " + std::to_string(degrees) + " " + level_name(level));
                    const QImage out = rotate(src, degrees);
                    const bool quarter = degrees == 90 || degrees == 270;
                    ASSERT_EQ(out.size(), quarter ? size.transposed() : size);
                    ASSERT_EQ(out.format(), format);
                    int wrong = 0;
                    for (int y = 0; y < src.height(); ++y) {
                        for (int x = 0; x < src.width(); ++x) {
                            const QPoint d = turned(x, y, src.width(), src.height(), degrees);
                            wrong += std::memcmp(src.constScanLine(y) + x * bpp,
                                                 out.constScanLine(d.y()) + d.x() * bpp, bpp) != 0;
                        }
                    }
                    EXPECT_EQ(wrong, 0);
                }
            }
        }
    }
}

TEST(ImagingParallel, EveryPieceRunsOnceWhileOtherThreadsShareTheHelper) {
    // Four callers at once: one of them gets the helper at a time, the
    // others do their jobs alone; none may lose or repeat a piece. The
    // caller works from the front and the helper from the back, so odd
    // counts and single pieces are in the mix.
    constexpr int CALLERS = 4;
    constexpr int JOBS = 200;
    constexpr int MOST = 9;
    std::vector<std::vector<std::atomic<int>>> runs(CALLERS);
    for (auto& r : runs) r = std::vector<std::atomic<int>>(MOST * JOBS);
    std::vector<std::thread> callers;
    for (int c = 0; c < CALLERS; ++c) {
        callers.emplace_back([&, c] {
            for (int job = 0; job < JOBS; ++job) {
                const int pieces = 1 + (job + c) % MOST;
                std::atomic<int>* counts = runs[c].data() + job * MOST;
                detail::run_pieces(pieces, [&](int piece) { ++counts[piece]; });
                // All pieces are done by the time the call returns.
                for (int piece = 0; piece < MOST; ++piece) {
                    ASSERT_EQ(counts[piece].load(), piece < pieces ? 1 : 0)
                        << c << " " << job << " " << piece;
                }
            }
        });
    }
    for (auto& t : callers) t.join();
    int zero_calls = 0;
    detail::run_pieces(0, [&](int) { ++zero_calls; });
    EXPECT_EQ(zero_calls, 0);
}

TEST(ImagingRotate, RejectsOtherAngles) {
    const QImage src = noise(4, 4, RGB, 3);
    for (int degrees : {45, -90, 360, 1}) {
        EXPECT_THROW(rotate(src, degrees), std::invalid_argument) << degrees;
    }
}

TEST(ImagingCrop, CopiesTheBoxAndZeroFillsBeyondTheImage) {
    const QImage src = noise(10, 6, RGBA, 5);
    const QImage inside = crop(src, QRect(2, 1, 5, 3));
    ASSERT_EQ(inside.size(), QSize(5, 3));
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(std::memcmp(inside.constScanLine(y), src.constScanLine(y + 1) + 2 * 4, 5 * 4), 0);
    }
    const QImage beyond = crop(src, QRect(-2, 4, 6, 4));
    ASSERT_EQ(beyond.size(), QSize(6, 4));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            const bool in_src = x >= 2 && y < 2;
            const QRgb got = beyond.pixel(x, y);
            const QRgb want = in_src ? src.pixel(x - 2, y + 4) : qRgba(0, 0, 0, 0);
            EXPECT_EQ(got, want) << x << "," << y;
        }
    }
    EXPECT_THROW(crop(src, QRect(0, 0, 0, 3)), std::invalid_argument);
}

TEST(ImagingBlend, LargeImageSharedWithTheHelperEqualsRowByRowBlend) {
    const QImage a = noise(725, 483, RGBA, 21);
    const QImage b = noise(725, 483, RGBA, 22);
    const QImage whole = blend(a, b, 0.3);
    int wrong = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QImage row = blend(a.copy(0, y, 725, 1), b.copy(0, y, 725, 1), 0.3);
        wrong += std::memcmp(row.constScanLine(0), whole.constScanLine(y), 725 * 4) != 0;
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ImagingBlend, RejectsMismatchedImagesAndNonFiniteWeights) {
    const QImage a = noise(5, 5, RGB, 1);
    EXPECT_THROW(blend(a, noise(5, 6, RGB, 2), 0.5), std::invalid_argument);
    EXPECT_THROW(blend(a, noise(5, 5, RGBA, 2), 0.5), std::invalid_argument);
    EXPECT_THROW(blend(a, a, std::nan("")), std::invalid_argument);
}

// Every colour byte within 1 of its exact scaled value, alpha untouched, at
// every kernel level: widths that leave vector tails of every length, a
// frame large enough to be shared with the helper thread, and the ends of
// the range (0 % is black, 100 % the image itself).
TEST(ImagingDim, EveryChannelIsTheScaledValueWithinOneAndAlphaIsKept) {
    struct Case {
        int width, height;
        QImage::Format format;
        int percent;
    };
    const Case cases[] = {
        {1, 1, RGB, 20},   {7, 3, RGB, 20},      {11, 5, RGBA, 20},     {33, 4, RGB, 20},
        {37, 9, RGBA, 20}, {720, 1280, RGB, 20}, {720, 1280, RGBA, 20}, {13, 7, RGB, 0},
        {13, 7, RGBA, 0},  {13, 7, RGB, 100},    {13, 7, RGBA, 100},    {41, 3, RGB, 63},
        {41, 3, RGBA, 99}, {9, 9, RGB, -5},      {9, 9, RGB, 250},
    };
    LevelGuard guard;
    for (KernelLevel level : levels()) {
        set_kernel_level(level);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(level_name(level)) + " " + std::to_string(c.width) + "x" +
                         std::to_string(c.height) + (c.format == RGBA ? " RGBA " : " RGB ") +
                         std::to_string(c.percent) + "%");
            const QImage src = noise(c.width, c.height, c.format, 31);
            const QImage out = dim(src, c.percent);
            ASSERT_EQ(out.size(), src.size());
            ASSERT_EQ(out.format(), src.format());
            const double scale = std::clamp(c.percent, 0, 100) / 100.0;
            const int bpp = c.format == RGBA ? 4 : 3;
            int off = 0;
            for (int y = 0; y < src.height(); ++y) {
                const uchar* in = src.constScanLine(y);
                const uchar* got = out.constScanLine(y);
                for (int i = 0; i < c.width * bpp; ++i) {
                    if (bpp == 4 && i % 4 == 3) {
                        off += got[i] != in[i];
                    } else {
                        off += std::abs(got[i] - in[i] * scale) > 1.0;
                    }
                }
            }
            EXPECT_EQ(off, 0);
            if (c.percent <= 0 || c.percent >= 100) {
                int exact = 0;
                for (int y = 0; y < src.height(); ++y) {
                    for (int i = 0; i < c.width * bpp; ++i) {
                        const bool alpha = bpp == 4 && i % 4 == 3;
                        const int want = c.percent >= 100 || alpha ? src.constScanLine(y)[i] : 0;
                        exact += out.constScanLine(y)[i] != want;
                    }
                }
                EXPECT_EQ(exact, 0);
            }
        }
    }
}

// Pillow's 4-byte RGB pixels packed to 3 bytes at every kernel level, for
// lengths that leave every tail of the vector loop, with guard bytes after
// the row that must stay as they were.
TEST(ImagingPackRgbx, CopiesTheColourBytesAndWritesNothingPastTheRow) {
    LevelGuard guard;
    for (KernelLevel level : levels()) {
        set_kernel_level(level);
        for (int pixels : {0, 1, 2, 7, 8, 10, 11, 12, 19, 35, 720}) {
            SCOPED_TRACE(std::string(level_name(level)) + " " + std::to_string(pixels));
            std::vector<std::uint8_t> src(static_cast<std::size_t>(pixels) * 4);
            for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t(i * 7 + 3);
            std::vector<std::uint8_t> dst(static_cast<std::size_t>(pixels) * 3 + 40, 0xA5);
            pack_rgbx(src.data(), dst.data(), pixels);
            int wrong = 0;
            for (int p = 0; p < pixels; ++p) {
                for (int c = 0; c < 3; ++c) wrong += dst[p * 3 + c] != src[p * 4 + c];
            }
            for (std::size_t i = static_cast<std::size_t>(pixels) * 3; i < dst.size(); ++i)
                wrong += dst[i] != 0xA5;
            EXPECT_EQ(wrong, 0);
        }
    }
}

// RGB pixels spread to Pillow's 4-byte rows with an opaque fourth byte at
// every kernel level, for the same lengths and with the same guard bytes.
TEST(ImagingUnpackRgbx, SpreadsTheColourBytesAndWritesNothingPastTheRow) {
    LevelGuard guard;
    for (KernelLevel level : levels()) {
        set_kernel_level(level);
        for (int pixels : {0, 1, 2, 7, 8, 9, 10, 11, 12, 19, 35, 720}) {
            SCOPED_TRACE(std::string(level_name(level)) + " " + std::to_string(pixels));
            std::vector<std::uint8_t> src(static_cast<std::size_t>(pixels) * 3);
            for (std::size_t i = 0; i < src.size(); ++i) src[i] = std::uint8_t(i * 7 + 3);
            std::vector<std::uint8_t> dst(static_cast<std::size_t>(pixels) * 4 + 40, 0xA5);
            unpack_rgbx(src.data(), dst.data(), pixels);
            int wrong = 0;
            for (int p = 0; p < pixels; ++p) {
                for (int c = 0; c < 3; ++c) wrong += dst[p * 4 + c] != src[p * 3 + c];
                wrong += dst[p * 4 + 3] != 255;
            }
            for (std::size_t i = static_cast<std::size_t>(pixels) * 4; i < dst.size(); ++i)
                wrong += dst[i] != 0xA5;
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(ImagingDim, WritesIntoAFreshBufferWhenTheDestinationIsTheSource) {
    QImage image = noise(17, 5, RGB, 4);
    const QImage original = image.copy();
    QImage held = image;
    dim(image, 50, image);
    EXPECT_EQ(held, original);
    EXPECT_EQ(image, dim(original, 50));
    EXPECT_THROW(dim(QImage(4, 4, QImage::Format_ARGB32), 50), std::invalid_argument);
}

TEST(ImagingConvert, HostFormatsPassThroughAndOthersBecomeRgbOrRgba) {
    const QImage rgb = noise(6, 4, RGB, 9);
    EXPECT_EQ(to_host_format(rgb).cacheKey(), rgb.cacheKey());

    QImage grey(3, 2, QImage::Format_Grayscale8);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) grey.scanLine(y)[x] = static_cast<uchar>(40 * y + 7 * x);
    }
    const QImage grey_rgb = to_host_format(grey);
    ASSERT_EQ(grey_rgb.format(), RGB);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            const int v = 40 * y + 7 * x;
            EXPECT_EQ(grey_rgb.pixel(x, y), qRgb(v, v, v));
        }
    }

    // A translucent palette entry keeps its colour and loses its alpha.
    QImage palette(2, 1, QImage::Format_Indexed8);
    palette.setColorTable({qRgba(200, 100, 50, 0), qRgba(10, 20, 30, 128)});
    palette.scanLine(0)[0] = 0;
    palette.scanLine(0)[1] = 1;
    const QImage palette_rgb = to_host_format(palette);
    ASSERT_EQ(palette_rgb.format(), RGB);
    EXPECT_EQ(palette_rgb.pixel(0, 0), qRgb(200, 100, 50));
    EXPECT_EQ(palette_rgb.pixel(1, 0), qRgb(10, 20, 30));

    QImage argb(1, 1, QImage::Format_ARGB32);
    argb.setPixel(0, 0, qRgba(90, 60, 30, 100));
    const QImage rgba = to_host_format(argb);
    ASSERT_EQ(rgba.format(), RGBA);
    EXPECT_EQ(rgba.pixel(0, 0), qRgba(90, 60, 30, 100));

    QImage opaque(1, 1, QImage::Format_RGB32);
    opaque.setPixel(0, 0, qRgb(1, 2, 3));
    const QImage opaque_rgb = to_host_format(opaque);
    ASSERT_EQ(opaque_rgb.format(), RGB);
    EXPECT_EQ(opaque_rgb.pixel(0, 0), qRgb(1, 2, 3));
}

// The into-destination forms are what keeps the frame path free of
// allocations: a fitting, unshared destination keeps its buffer, a shared one
// is never written through.
TEST(ImagingDestination, ReusesAFittingBufferAndNeverWritesThroughASharedOne) {
    const QImage a = noise(40, 30, RGBA, 11);
    const QImage b = noise(40, 30, RGBA, 12);
    struct Op {
        const char* name;
        std::function<void(QImage&)> run;
        std::function<QImage()> fresh;
    };
    const Op ops[] = {
        {"resize", [&](QImage& d) { resize_lanczos(a, 23, 51, d); },
         [&] { return resize_lanczos(a, 23, 51); }},
        {"rotate", [&](QImage& d) { rotate(a, 90, d); }, [&] { return rotate(a, 90); }},
        {"crop", [&](QImage& d) { crop(a, QRect(3, 4, 20, 10), d); },
         [&] { return crop(a, QRect(3, 4, 20, 10)); }},
        {"blend", [&](QImage& d) { blend(a, b, 0.25, d); }, [&] { return blend(a, b, 0.25); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        const QImage expected = op.fresh();
        QImage dst(expected.size(), expected.format());
        dst.fill(0x5a);
        const uchar* buffer = dst.constBits();
        op.run(dst);
        EXPECT_EQ(dst.constBits(), buffer);
        EXPECT_EQ(dst, expected);

        QImage held = dst;
        const QByteArray before = packed_bytes(held);
        op.run(dst);
        EXPECT_NE(dst.constBits(), held.constBits());
        EXPECT_EQ(packed_bytes(held), before);
        EXPECT_EQ(dst, expected);
    }
}

TEST(ImagingDestination, DestinationMayBeTheSourceItself) {
    const QImage original = noise(13, 7, RGB, 21);
    QImage image = original;
    rotate(image, 90, image);
    EXPECT_EQ(image, rotate(original, 90));
    image = original;
    resize_lanczos(image, 20, 9, image);
    EXPECT_EQ(image, resize_lanczos(original, 20, 9));
    EXPECT_EQ(original, noise(13, 7, RGB, 21));
}

}  // namespace
}  // namespace lumetra::imaging
