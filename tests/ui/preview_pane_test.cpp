#include "app/ui/preview_pane.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <stdexcept>
#include <utility>

namespace lumetra {
namespace {

// A frame of the stream's shape: red above, blue below.
QImage halves(int w, int h, QImage::Format format = QImage::Format_RGB888) {
    QImage image(w, h, format);
    image.fill(Qt::red);
    QPainter(&image).fillRect(0, h / 2, w, h - h / 2, Qt::blue);
    return image;
}

QImage solid(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// The pane inside a window of its own, as the main window holds it, with
// room for a 180 x 320 picture inside the border.
struct PaneWindow {
    QWidget window;
    PreviewPane* pane = new PreviewPane(&window);

    PaneWindow() {
        (new QVBoxLayout(&window))->addWidget(pane);
        pane->setFixedSize(182, 322);
    }
    QImage shown() const { return pane->label->pixmap().toImage(); }
};

TEST(PreviewPane, ScalesTheLatestPictureOnlyWhileSeen) {
    PaneWindow w;
    const QImage first = halves(720, 1280);
    w.pane->set_source(first);
    // Not shown yet: kept reduced to the pane's room, in the full picture's
    // shape, and no pixmap is made.
    EXPECT_TRUE(w.pane->has_image());
    EXPECT_EQ(w.pane->source().size(), QSize(180, 320));
    EXPECT_TRUE(w.pane->reduced());
    EXPECT_EQ(w.pane->aspect(), std::make_pair(720, 1280));
    EXPECT_EQ(w.pane->scaled_count(), 0);
    EXPECT_TRUE(w.pane->label->pixmap().isNull());

    w.window.show();
    settle();
    EXPECT_EQ(w.pane->scaled_count(), 1);
    EXPECT_EQ(w.shown().size(), QSize(180, 320));
    EXPECT_EQ(w.shown().pixelColor(90, 40), QColor(Qt::red));
    EXPECT_EQ(w.shown().pixelColor(90, 280), QColor(Qt::blue));

    // Seen, a picture is kept as it came, sharing its pixels.
    w.pane->set_source(first);
    EXPECT_EQ(w.pane->source().cacheKey(), first.cacheKey());
    EXPECT_FALSE(w.pane->reduced());
    const QImage big = w.shown();
    ASSERT_EQ(big.size(), QSize(180, 320));
    EXPECT_EQ(big.pixelColor(90, 40), QColor(Qt::red));
    EXPECT_EQ(big.pixelColor(90, 280), QColor(Qt::blue));

    // Shrunk and grown again, it is scaled from the full-size picture each
    // time: the same pixels as before, not a blurred copy of the small one.
    w.pane->setFixedSize(62, 102);
    settle();
    EXPECT_EQ(w.shown().size(), QSize(56, 100));
    w.pane->setFixedSize(182, 322);
    settle();
    EXPECT_EQ(w.shown(), big);

    // Minimized, new pictures are only kept, and no scaled one is held;
    // restored, the pane shows the latest.
    const long long seen = w.pane->scaled_count();
    w.window.showMinimized();
    settle();
    EXPECT_TRUE(w.pane->label->pixmap().isNull());
    w.pane->set_source(solid(720, 1280, Qt::green));
    w.pane->set_source(solid(720, 1280, QColor(0, 128, 255)));
    w.pane->setFixedSize(92, 162);
    EXPECT_EQ(w.pane->scaled_count(), seen);
    w.window.showNormal();
    settle();
    EXPECT_EQ(w.pane->scaled_count(), seen + 1);
    EXPECT_EQ(w.shown().size(), QSize(90, 160));
    EXPECT_EQ(w.shown().pixelColor(45, 80), QColor(0, 128, 255));

    // Hidden (in the tray) the same.
    w.window.hide();
    EXPECT_TRUE(w.pane->label->pixmap().isNull());
    w.pane->set_source(first);
    EXPECT_EQ(w.pane->source().size(), QSize(90, 160));
    EXPECT_EQ(w.pane->aspect(), std::make_pair(720, 1280));
    EXPECT_EQ(w.pane->scaled_count(), seen + 1);
    w.window.show();
    settle();
    EXPECT_EQ(w.pane->scaled_count(), seen + 2);
    EXPECT_EQ(w.shown().pixelColor(45, 20), QColor(Qt::red));
    EXPECT_EQ(w.shown().pixelColor(45, 140), QColor(Qt::blue));
}

// A window that first appears minimized (the program started so) shows its
// children without being seen: the picture is scaled once it is restored.
TEST(PreviewPane, WindowShownMinimizedScalesOnlyWhenRestored) {
    PaneWindow w;
    w.pane->set_source(halves(720, 1280));
    w.window.showMinimized();
    settle();
    EXPECT_TRUE(w.pane->isVisible());
    EXPECT_EQ(w.pane->scaled_count(), 0);
    EXPECT_TRUE(w.pane->label->pixmap().isNull());

    w.window.showNormal();
    settle();
    EXPECT_EQ(w.pane->scaled_count(), 1);
    EXPECT_EQ(w.shown().size(), QSize(180, 320));
    EXPECT_EQ(w.shown().pixelColor(90, 280), QColor(Qt::blue));
}

TEST(PreviewPane, FitsThePictureInsideTheBorderKeepingItsShape) {
    struct Case {
        QSize picture;
        QSize shown;
    };
    const Case cases[] = {
        {{720, 1280}, {180, 320}},
        {{1280, 720}, {180, 101}},  // wider than the pane: fits its width
        {{320, 90}, {180, 50}},
        {{90, 160}, {180, 320}},  // smaller than the pane: scaled up
        {{1, 1}, {180, 180}},
    };
    PaneWindow w;
    w.window.show();
    settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(
            QStringLiteral("%1x%2").arg(c.picture.width()).arg(c.picture.height()).toStdString());
        w.pane->set_source(halves(c.picture.width(), c.picture.height()));
        EXPECT_EQ(w.pane->aspect(), std::make_pair(c.picture.width(), c.picture.height()));
        EXPECT_EQ(w.shown().size(), c.shown);
        EXPECT_EQ(w.pane->label->text(), QString());
    }
}

TEST(PreviewPane, KeepsHostFormatsAsTheyAreAndConvertsOthers) {
    struct Case {
        QImage::Format format;
        QImage::Format kept;
    };
    const Case cases[] = {
        {QImage::Format_RGB888, QImage::Format_RGB888},
        {QImage::Format_RGBA8888, QImage::Format_RGBA8888},
        {QImage::Format_ARGB32, QImage::Format_RGBA8888},
        {QImage::Format_RGB32, QImage::Format_RGB888},
    };
    PaneWindow w;
    w.window.show();
    settle();
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.format));
        const QImage picture = halves(90, 160, c.format);
        w.pane->set_source(picture);
        EXPECT_EQ(w.pane->source().format(), c.kept);
        EXPECT_EQ(w.pane->source().cacheKey() == picture.cacheKey(), c.format == c.kept);
        EXPECT_EQ(w.shown().pixelColor(90, 40), QColor(Qt::red));
        EXPECT_EQ(w.shown().pixelColor(90, 280), QColor(Qt::blue));
    }
}

TEST(PreviewPane, EmptyPictureKeepsTheShownOneAndClearingShowsThePlaceholder) {
    PaneWindow w;
    w.window.show();
    settle();
    const QImage picture = halves(90, 160);
    w.pane->set_source(picture);
    const QImage shown = w.shown();
    EXPECT_THROW(w.pane->set_source(QImage()), std::invalid_argument);
    EXPECT_EQ(w.pane->source().cacheKey(), picture.cacheKey());
    EXPECT_EQ(w.shown(), shown);

    w.pane->clear_image(QStringLiteral("nothing to show"));
    EXPECT_FALSE(w.pane->has_image());
    EXPECT_TRUE(w.pane->label->pixmap().isNull());
    EXPECT_EQ(w.pane->label->text(), QStringLiteral("nothing to show"));
    w.pane->set_aspect(4, 3);
    EXPECT_EQ(w.pane->aspect(), std::make_pair(4, 3));

    // A picture that comes while the window is hidden replaces the
    // placeholder too, although it is scaled only when shown.
    w.pane->clear_image(QStringLiteral("nothing to show"));
    w.window.hide();
    w.pane->set_source(picture);
    EXPECT_EQ(w.pane->label->text(), QString());
    w.window.show();
    settle();
    EXPECT_EQ(w.shown().size(), QSize(180, 320));
}

}  // namespace
}  // namespace lumetra
