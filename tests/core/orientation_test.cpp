/*
 * Checks how an orientation setting is reduced to 0, 90, 180 or 270 and how a drawn frame is
 * stretched and turned to fit the panel. The angle decides the logical picture size, with the
 * sides swapped for quarter turns; the frame is resized to that size first and rotated second.
 * Frames of seeded noise make a misplaced pixel visible and keep failures repeatable. The one-shot
 * function serves as the reference for the preparer that reuses its buffers, so a change in the
 * first moves what is expected of the second.
 */
#include "app/core/orientation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace lumetra {
namespace {

using imaging::RGB;
using imaging::RGBA;

// The same seed gives the same picture. Formats other than RGBA are filled at three bytes a pixel,
// so a one-byte format must not be asked for here; grey frames are made by converting an RGB one.
QImage noise(int w, int h, QImage::Format format, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> byte(0, 255);
    QImage image(w, h, format);
    const int bpp = format == RGBA ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        uchar* p = image.scanLine(y);
        // Fills just the pixel bytes of the row; any padding up to the scan line's end stays
        // unset.
        for (int x = 0; x < w * bpp; ++x) p[x] = static_cast<uchar>(byte(gen));
    }
    return image;
}

TEST(Orientation, NormalizeKeepsOnlyTheFourAngles) {
    const double inf = std::numeric_limits<double>::infinity();
    // Numbers are cut toward zero and must then equal one of the four angles: 90.7 gives 90, -0.5
    // gives 0. Text must be a whole decimal integer, with blanks, a plus sign or leading zeros
    // allowed, so "90.0" gives 0 although the number 90.7 passes. Angles are not wrapped round:
    // -90 gives 0, not 270. Booleans, null and containers give 0.
    const struct {
        Value in;
        int out;
    } cases[] = {
        {90, 90},
        {270, 270},
        {Value(180u), 180},
        {"180", 180},
        {" 270 ", 270},
        {"\t+90\n", 90},
        {"0090", 90},
        {"-0", 0},
        {90.7, 90},
        {270.999, 270},
        {-0.5, 0},
        {"90.0", 0},
        {"ninety", 0},
        {"9 0", 0},
        {"", 0},
        {"   ", 0},
        {"+", 0},
        {"1e2", 0},
        {"99999999999999999999999990", 0},
        {45, 0},
        {-90, 0},
        {"-90", 0},
        {360, 0},
        {Value(4294967386LL), 0},  // 90 once cut to 32 bits
        {Value(18446744073709551615ULL), 0},
        {nullptr, 0},
        {true, 0},
        {false, 0},
        {std::nan(""), 0},
        {inf, 0},
        {-inf, 0},
        {Value::array({90}), 0},
        {Value::object({{"deg", 90}}), 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_orientation(c.in), c.out) << c.in.dump();
    }
    // Plain C++ numbers follow the same rules. 1e300 fits no integer type, and casting it
    // unchecked would be undefined behaviour, so the range has to be tested before the conversion.
    EXPECT_EQ(normalize_orientation(180), 180);
    EXPECT_EQ(normalize_orientation(100), 0);
    EXPECT_EQ(normalize_orientation(90.9), 90);
    EXPECT_EQ(normalize_orientation(1e300), 0);
}

TEST(Orientation, PicSizeSwapsForQuarterTurnsAndKeepsDimensionsPositive) {
    // Sides are cut to whole numbers, raised to at least 1 and swapped for 90 and 270. The last
    // row shows it: 0.5 becomes 0 and then 1, and with 3 beside it the quarter turn gives 3 x 1.
    // An angle that normalizes to 0, such as 45, swaps nothing.
    const struct {
        double w, h;
        Value orientation;
        PicSize out;
    } cases[] = {
        {720, 1280, 0, {720, 1280}},
        {720, 1280, 90, {1280, 720}},
        {720, 1280, 180, {720, 1280}},
        {720, 1280, 270, {1280, 720}},
        {720, 1280, 45, {720, 1280}},
        {720, 1280, "90", {1280, 720}},
        {720.9, 1280.2, 180, {720, 1280}},
        {0, -5, 0, {1, 1}},
        {0.5, 3, 90, {3, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pic_size(c.w, c.h, c.orientation), c.out)
            << c.w << "x" << c.h << " at " << c.orientation.dump();
    }
    // NaN has no whole-number size to fall back on, so it throws instead of becoming 1.
    EXPECT_THROW(pic_size(std::nan(""), 10, 0), std::invalid_argument);
}

// Reads colour with alpha whatever the pixel format, an RGB image reporting full alpha.
QRgb at(const QImage& image, int x, int y) {
    return image.pixel(x, y);
}

TEST(PrepareFrame, WorkedExampleCornersLandWhereTheMountSays) {
    // A 720 x 1280 panel: the theme draws 1280 x 720.
    const QImage frame = noise(1280, 720, RGB, 1);
    // 90 turns counter-clockwise: frame pixel (x, y) lands at (y, 1279 - x), so the origin goes to
    // (0, 1279).
    const QImage at90 = prepare_frame(frame, 720, 1280, 90);
    ASSERT_EQ(at90.size(), QSize(720, 1280));
    EXPECT_EQ(at(at90, 0, 1279), at(frame, 0, 0));
    EXPECT_EQ(at(at90, 0, 0), at(frame, 1279, 0));
    EXPECT_EQ(at(at90, 719, 1279), at(frame, 0, 719));
    EXPECT_EQ(at(at90, 719, 0), at(frame, 1279, 719));

    // 270 is the opposite turn: (x, y) lands at (719 - y, x), so the origin goes to (719, 0).
    const QImage at270 = prepare_frame(frame, 720, 1280, 270);
    ASSERT_EQ(at270.size(), QSize(720, 1280));
    EXPECT_EQ(at(at270, 719, 0), at(frame, 0, 0));
    EXPECT_EQ(at(at270, 719, 1279), at(frame, 1279, 0));
    EXPECT_EQ(at(at270, 0, 0), at(frame, 0, 719));

    // A half turn keeps the sides, so the theme's frame already has the panel's own size.
    const QImage portrait = noise(720, 1280, RGB, 2);
    const QImage at180 = prepare_frame(portrait, 720, 1280, 180);
    ASSERT_EQ(at180.size(), QSize(720, 1280));
    EXPECT_EQ(at(at180, 719, 1279), at(portrait, 0, 0));
    EXPECT_EQ(at(at180, 0, 0), at(portrait, 719, 1279));
}

TEST(PrepareFrame, RgbFrameAlreadyFittingIsReturnedItself) {
    const QImage frame = noise(720, 1280, RGB, 3);
    for (const Value& o : {Value(0), Value(45), Value("nonsense")}) {
        const QImage out = prepare_frame(frame, 720, 1280, o);
        // Equal keys and equal data pointers mean the pixels are shared, not copied. constBits is
        // used because bits would detach the image and make a copy itself.
        EXPECT_EQ(out.cacheKey(), frame.cacheKey());
        EXPECT_EQ(out.constBits(), frame.constBits());
    }
    const QImage rgba = noise(30, 20, RGBA, 4);
    EXPECT_EQ(prepare_frame(rgba, 30, 20, 0).constBits(), rgba.constBits());
}

TEST(PrepareFrame, GreyFrameBecomesAnRgbCopyOtherwiseUntouched) {
    QImage grey(720, 1280, QImage::Format_Grayscale8);
    for (int y = 0; y < grey.height(); ++y) {
        uchar* p = grey.scanLine(y);
        for (int x = 0; x < grey.width(); ++x) p[x] = static_cast<uchar>((x * 7 + y * 3) & 0xff);
    }
    const QImage out = prepare_frame(grey, 720, 1280, 0);
    ASSERT_EQ(out.format(), RGB);
    ASSERT_EQ(out.size(), grey.size());
    // Wrong pixels are counted and checked once, since a broken conversion could otherwise report
    // up to 921600 failures.
    int wrong = 0;
    for (int y = 0; y < out.height(); ++y) {
        const uchar* g = grey.constScanLine(y);
        const uchar* p = out.constScanLine(y);
        for (int x = 0; x < out.width(); ++x) {
            wrong += p[3 * x] != g[x] || p[3 * x + 1] != g[x] || p[3 * x + 2] != g[x];
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(grey.format(), QImage::Format_Grayscale8);
}

TEST(PrepareFrame, RgbaKeepsItsAlphaThroughResizeAndTurn) {
    // Left half transparent, right half opaque, at a size other than the pic
    // size. After the stretch and a counter-clockwise quarter turn the
    // logical right half is the buffer's top half.
    QImage frame(50, 20, RGBA);
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            frame.setPixel(x, y, x < 25 ? qRgba(200, 10, 10, 0) : qRgba(10, 200, 10, 255));
        }
    }
    // The logical size is 64 x 32 and the edge sits at column 32. The turn sends column x to row
    // 63 - x, so the opaque columns 32 to 63 fill rows 31 to 0.
    const QImage out = prepare_frame(frame, 32, 64, 90);
    ASSERT_EQ(out.format(), RGBA);
    ASSERT_EQ(out.size(), QSize(32, 64));
    for (int y = 0; y < 64; ++y) {
        // Lanczos rings for a few pixels either side of the edge.
        if (y > 24 && y < 40) continue;
        for (int x = 0; x < 32; ++x) {
            EXPECT_EQ(qAlpha(out.pixel(x, y)), y < 32 ? 255 : 0) << x << "," << y;
        }
    }
}

TEST(PrepareFrame, StretchesToThePicSizeBeforeTurning) {
    const QImage frame = noise(640, 480, RGBA, 5);
    const QImage out = prepare_frame(frame, 720, 1280, 90);
    // Spells out the expected steps: 640 x 480 is stretched to the logical 1280 x 720, and the
    // turn then gives 720 x 1280.
    const QImage expected = imaging::rotate(imaging::resize_lanczos(frame, 1280, 720), 90);
    EXPECT_EQ(out, expected);
    // Turning first and stretching the turned frame gives another picture,
    // so the comparison above does see the order.
    EXPECT_NE(out, imaging::resize_lanczos(imaging::rotate(frame, 90), 720, 1280));
}

// Unlike the picture size, which raises a zero or negative side to 1, preparing a frame throws for
// such a screen and for a null image.
TEST(PrepareFrame, EmptyScreenOrImageIsRefused) {
    const QImage frame = noise(4, 4, RGB, 6);
    EXPECT_THROW(prepare_frame(frame, 0, 4, 0), std::invalid_argument);
    EXPECT_THROW(prepare_frame(frame, 4, -1, 90), std::invalid_argument);
    EXPECT_THROW(prepare_frame(QImage(), 4, 4, 0), std::invalid_argument);
}

TEST(FramePreparer, GivesPrepareFrameResultsWhileReusingItsBuffers) {
    const struct {
        int w, h;
        QImage::Format format;
        int screen_w, screen_h, orientation;
    } cases[] = {
        {1280, 720, RGB, 720, 1280, 90},  {1280, 720, RGBA, 720, 1280, 270},
        {720, 1280, RGB, 720, 1280, 180}, {640, 480, RGB, 720, 1280, 90},
        {300, 200, RGBA, 480, 480, 0},    {480, 480, QImage::Format_Grayscale8, 480, 480, 270},
        {720, 1280, RGB, 720, 1280, 0},
    };
    // One preparer goes through all the cases, so its buffers must cope with a size or format that
    // differs from the previous call's.
    FramePreparer preparer;
    unsigned seed = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " +
                     std::to_string(c.orientation));
        auto make = [&](unsigned s) {
            return c.format == QImage::Format_Grayscale8
                       ? noise(c.w, c.h, RGB, s).convertToFormat(c.format)
                       : noise(c.w, c.h, c.format, s);
        };
        const QImage frame = make(seed);
        // A different seed gives the second frame other pixels, so writing it over the first one's
        // buffer would show.
        const QImage other = make(seed + 100);
        ++seed;
        const QImage expected = prepare_frame(frame, c.screen_w, c.screen_h, c.orientation);
        QImage first = preparer.prepare(frame, c.screen_w, c.screen_h, c.orientation);
        EXPECT_EQ(first, expected);
        // A frame that already fits comes back as itself and uses no buffer of the preparer, so
        // the reuse check at the end does not apply to it.
        const bool identity = first.constBits() == frame.constBits();

        // Holding a frame keeps it intact while the next one is prepared...
        QImage second = preparer.prepare(other, c.screen_w, c.screen_h, c.orientation);
        EXPECT_EQ(first, expected);
        EXPECT_EQ(second, prepare_frame(other, c.screen_w, c.screen_h, c.orientation));

        // ...and once it is let go, the next frame goes into its buffer.
        const uchar* buffer = second.constBits();
        // Both images must be let go, since an image still held keeps its buffer from being
        // written again.
        first = QImage();
        second = QImage();
        const QImage third = preparer.prepare(frame, c.screen_w, c.screen_h, c.orientation);
        EXPECT_EQ(third, expected);
        if (!identity) {
            EXPECT_EQ(third.constBits(), buffer);
        }
    }
}

}  // namespace
}  // namespace lumetra
