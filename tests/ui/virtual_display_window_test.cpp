#include "app/ui/virtual_display_window.h"

#include "app/core/virtual_display.h"
#include "fake_clock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>

namespace lumetra {
namespace {

QImage solid(int w, int h, QRgb colour) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(QColor::fromRgba(colour));
    return image;
}

TEST(VirtualDisplayWindow, ShowsTheScreensContentScaledDown) {
    test::ScopedFakeClock clock;
    VirtualDisplay display(720, 1280);
    display.register_callbacks({}, {});
    display.load_sdk("");
    display.start(1);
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

    // Shown, it catches up with the picture it missed, scaled once to fit a
    // MAX_SIDE square with the aspect kept to a pixel.
    window.show();
    QCoreApplication::processEvents();
    ASSERT_FALSE(window.shown().isNull());
    EXPECT_EQ(window.scaled_count(), 1);
    EXPECT_EQ(window.shown().size(), window.size());
    EXPECT_EQ(window.shown().width(), 202);
    EXPECT_GE(window.shown().height(), VirtualDisplayWindow::MAX_SIDE - 1);
    EXPECT_LE(window.shown().height(), VirtualDisplayWindow::MAX_SIDE);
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

}  // namespace
}  // namespace lumetra
