#include "app/ui/virtual_display_window.h"

#include "app/core/device/virtual_display.h"
#include "app/core/imaging/imaging.h"
#include "app/core/metrics/metrics.h"
#include "app/script/interpreter.h"
#include "app/themes/loader.h"
#include "fake_clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <optional>
#include <utility>

namespace lumetra {
namespace {

QImage solid(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(QColor::fromRgba(colour));
    return image;
}

// Brings `display` to where a stream can send to it.
void start(VirtualDisplay& display) {
    display.register_callbacks({}, {});
    display.load_sdk("");
    display.start(1);
}

TEST(VirtualDisplayWindow, ShowsTheScreensContentScaledDown) {
    test::ScopedFakeClock clock;
    VirtualDisplay display(720, 1280);
    start(display);
    VirtualDisplayWindow window(display);
    EXPECT_EQ(window.windowTitle(), "Lumetra virtual display");
    EXPECT_FALSE(VirtualDisplayWindow::display_server_present()) << "tests run offscreen";
    auto send = [&](const QImage& picture) {
        const Picture p = display.convert_image(picture);
        display.send_picture(VirtualDisplay::HANDLE, 720, 1280, p.data, false);
        QCoreApplication::processEvents();
    };

    // Not shown yet: a picture costs the window nothing.
    send(solid(720, 1280, qRgb(200, 0, 0)));
    EXPECT_TRUE(window.shown().isNull());
    EXPECT_EQ(window.scaled_count(), 0);

    // Shown, it catches up with the picture it missed, reduced once by the
    // whole factor that fits it in a MAX_SIDE square.
    window.show();
    QCoreApplication::processEvents();
    ASSERT_FALSE(window.shown().isNull());
    EXPECT_EQ(window.scaled_count(), 1);
    EXPECT_EQ(window.shown().size(), window.size());
    EXPECT_EQ(window.shown().size(), QSize(240, 426));
    EXPECT_EQ(window.shown().pixel(100, 180), qRgb(200, 0, 0));

    // Halves of two colours stay apart: the reduction keeps the picture's
    // layout, not just its average.
    QImage halves = solid(720, 1280, qRgb(0, 128, 255));
    for (int y = 640; y < 1280; ++y) std::fill_n(halves.scanLine(y), 720 * 3, uchar(255));
    clock.clock.advance((VirtualDisplayWindow::REFRESH_MS + 1) / 1000.0);
    send(halves);
    EXPECT_EQ(window.scaled_count(), 2);
    EXPECT_EQ(window.shown().pixel(100, 40), qRgb(0, 128, 255));
    EXPECT_EQ(window.shown().pixel(100, 320), qRgb(255, 255, 255));

    // Hidden or minimized, new pictures are not scaled.
    window.hide();
    send(solid(720, 1280, qRgb(0, 255, 0)));
    window.showMinimized();
    QCoreApplication::processEvents();
    send(solid(720, 1280, qRgb(0, 255, 0)));
    EXPECT_EQ(window.scaled_count(), 2);
    EXPECT_EQ(window.shown().pixel(100, 40), qRgb(0, 128, 255));

    window.showNormal();
    clock.clock.advance((VirtualDisplayWindow::REFRESH_MS + 1) / 1000.0);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.scaled_count(), 3);
    EXPECT_EQ(window.shown().pixel(100, 40), qRgb(0, 255, 0));
}

// Each pixel shown is the rounded average of its block, and the blocks lie
// on the screen's own grid: columns alternating black and white average to
// a third and two thirds of white, block by block.
TEST(VirtualDisplayWindow, EachPixelShownIsItsBlocksAverage) {
    test::ScopedFakeClock clock;
    VirtualDisplay display(720, 1280);
    start(display);
    VirtualDisplayWindow window(display);
    window.show();
    QImage stripes = solid(720, 1280, qRgb(0, 0, 0));
    for (int y = 0; y < 1280; ++y) {
        uchar* row = stripes.scanLine(y);
        for (int x = 1; x < 720; x += 2) std::fill_n(row + 3 * x, 3, uchar(255));
    }
    const Picture p = display.convert_image(stripes);
    display.send_picture(VirtualDisplay::HANDLE, 720, 1280, p.data, false);
    QCoreApplication::processEvents();
    ASSERT_EQ(window.shown().size(), QSize(240, 426));
    for (int x : {0, 1, 2, 119, 239}) {
        const int grey = x % 2 == 0 ? 85 : 170;  // 255 / 3, 2 * 255 / 3
        EXPECT_EQ(window.shown().pixel(x, 0), qRgb(grey, grey, grey)) << x;
        EXPECT_EQ(window.shown().pixel(x, 425), qRgb(grey, grey, grey)) << x;
    }
}

// A picture that names the rows it drew since the picture shown has only
// those blocks reduced again: rows changed but not named keep what was
// shown. Any doubt (another picture before, no note) reduces it whole.
TEST(VirtualDisplayWindow, ReducesOnlyTheRowsAPictureSaysItDrew) {
    test::ScopedFakeClock clock;
    VirtualDisplay display(720, 1280);
    start(display);
    VirtualDisplayWindow window(display);
    window.show();
    QCoreApplication::processEvents();
    auto send = [&](QRgb top, QRgb bottom, std::optional<imaging::ChangedRows> note) {
        QImage picture = solid(720, 1280, top);
        for (int y = 640; y < 1280; ++y) {
            uchar* row = picture.scanLine(y);
            for (int x = 0; x < 720; ++x) {
                row[3 * x] = uchar(qRed(bottom));
                row[3 * x + 1] = uchar(qGreen(bottom));
                row[3 * x + 2] = uchar(qBlue(bottom));
            }
        }
        imaging::set_changed_rows(picture, note);
        clock.clock.advance((VirtualDisplayWindow::REFRESH_MS + 1) / 1000.0);
        const Picture p = display.convert_image(picture);
        display.send_picture(VirtualDisplay::HANDLE, 720, 1280, p.data, false);
        QCoreApplication::processEvents();
    };
    const auto shown_at = [&](int y) { return window.shown().pixel(10, y); };
    const QRgb red = qRgb(200, 0, 0), blue = qRgb(0, 0, 200), green = qRgb(0, 200, 0);

    send(red, red, imaging::ChangedRows{0, 7, {{0, 1280}}});
    EXPECT_EQ(shown_at(10), red);
    // Both halves changed, the bottom one named: the top keeps its red.
    send(blue, blue, imaging::ChangedRows{7, 8, {{640, 1280}}});
    EXPECT_EQ(shown_at(10), red);
    EXPECT_EQ(shown_at(400), blue);
    // Rows 0 to 2 form the first block: naming row 2 reduces it again.
    send(green, blue, imaging::ChangedRows{8, 9, {{2, 3}}});
    EXPECT_EQ(shown_at(0), green);
    EXPECT_EQ(shown_at(1), red);

    const struct {
        const char* what;
        std::optional<imaging::ChangedRows> note;
    } whole[] = {
        {"a note on another picture before", imaging::ChangedRows{5, 10, {}}},
        {"no note", std::nullopt},
        {"a note after a picture without one", imaging::ChangedRows{10, 11, {}}},
    };
    bool top_green = true;
    for (const auto& c : whole) {
        top_green = !top_green;
        const QRgb top = top_green ? green : blue;
        send(top, top, c.note);
        EXPECT_EQ(shown_at(10), top) << c.what;
        EXPECT_EQ(shown_at(400), top) << c.what;
    }
}

// A shipped theme streamed as the worker does (two buffers in turn, each
// frame noting the rows it drew) shows in the window what a window that
// reduces every picture whole shows, frame after frame.
TEST(VirtualDisplayWindow, AStreamedThemeShowsAsIfEachPictureWereReducedWhole) {
    test::ScopedFakeClock clock;
    script::start_interpreter();
    ThemeCache cache;
    cache.set_themes_path(QStringLiteral(LUMETRA_SOURCE_DIR "/themes"));
    std::optional<ThemeHandle> theme;
    for (const ThemeHandle& t : cache.discover_themes(true)) {
        if (t.id() == "classic_portrait") theme = t;
    }
    ASSERT_TRUE(theme);
    VirtualDisplay noted(720, 1280), plain(720, 1280);
    start(noted);
    start(plain);
    VirtualDisplayWindow window(noted), whole(plain);
    window.show();
    whole.show();
    QImage buffers[2];
    SysSnapshot snap;
    const QDateTime now(QDate(2026, 5, 17), QTime(9, 41, 30));
    for (int i = 0; i < 30; ++i) {
        if (i % 3 == 0) snap.cpu_usage = 7.0 * i;
        if (i % 5 == 0) snap.net_down_kb = 100.0 * i;
        snap.fps = i % 4 == 0 ? 9.5 : 9.7;
        QImage& frame = buffers[i % 2];
        theme->render_frame(snap, now.addMSecs(100LL * i), 0.1 * i, 0, frame);
        if (i > 1) {
            ASSERT_TRUE(imaging::changed_rows(frame)) << "frame " << i;
        }
        QImage bare = frame.copy();
        imaging::set_changed_rows(bare, std::nullopt);
        clock.clock.advance((VirtualDisplayWindow::REFRESH_MS + 1) / 1000.0);
        for (auto [display, picture] : {std::pair{&noted, frame}, std::pair{&plain, bare}}) {
            const Picture p = display->convert_image(picture);
            display->send_picture(VirtualDisplay::HANDLE, 720, 1280, p.data, false);
        }
        QCoreApplication::processEvents();
        ASSERT_EQ(window.shown(), whole.shown()) << "frame " << i;
    }
}

// The window is the screen divided by the smallest whole factor that fits
// its longer side in MAX_SIDE, and never by more than its shorter side.
TEST(VirtualDisplayWindow, FactorFitsTheScreenInMaxSide) {
    struct Case {
        int w, h, factor;
    };
    for (const Case& c :
         {Case{720, 1280, 3}, Case{480, 480, 2}, Case{440, 440, 1}, Case{320, 240, 1},
          Case{1920, 480, 5}, Case{2, 4000, 2}, Case{1, 1000, 1}, Case{20000, 20000, 16}}) {
        EXPECT_EQ(VirtualDisplayWindow::factor_for(c.w, c.h), c.factor) << c.w << "x" << c.h;
    }
}

}  // namespace
}  // namespace lumetra
