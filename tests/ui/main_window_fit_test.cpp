// What the window looks like on a small screen: it fits the screen's
// available area with every shipped theme, the preview pane keeps the shape
// of the frame it shows and paints its own background and border, texts
// read well, status lines break only between phrases, and the preview
// keeps up with stream ends and slideshow changes.
#include "app/core/orientation.h"
#include "app/core/text/i18n.h"
#include "app/ui/main_window.h"
#include "app/ui/preview_pane.h"
#include "app/ui/status_line.h"
#include "app/ui/text_colour.h"
#include "fake_clock.h"
#include "gui_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include <cmath>

namespace lumetra {
namespace {

const QString SHIPPED_THEMES = QStringLiteral(LUMETRA_SOURCE_DIR "/themes");

class WindowFit : public test::WindowTest {
protected:
    void copy_shipped_themes() {
        for (const QString& name : QDir(SHIPPED_THEMES).entryList({"*.py"}, QDir::Files)) {
            ASSERT_TRUE(QFile::copy(SHIPPED_THEMES + "/" + name, themes.themes() + "/" + name));
        }
    }

    static QRect available() { return QGuiApplication::primaryScreen()->availableGeometry(); }

    // Shown, laid out, and with its first preview in the pane.
    MainWindow& open_shown() {
        MainWindow& w = open();
        w.show();
        settle();
        EXPECT_TRUE(
            test::wait_until([&] { return test::child<PreviewPane>(w, "preview")->has_image(); }));
        settle();
        return w;
    }

    // The pane's width over height against the shown frame's.
    static double shape_error(const PreviewPane& pane) {
        const auto [aw, ah] = pane.aspect();
        return (double(pane.width()) / pane.height()) / (double(aw) / ah) - 1.0;
    }
};

TEST_F(WindowFit, FitsASmallScreenWithEachShippedTheme) {
    ASSERT_EQ(available().size(), QSize(1366, 768)) << "the tests' offscreen screen";
    copy_shipped_themes();
    struct Case {
        const char* theme;
        int orient;
        const char* lang;
        QSize frame;  // what the theme draws at that orientation
    };
    const Case cases[] = {
        {"classic_portrait", 0, "zh_CN", {720, 1280}},
        {"classic_portrait", 180, "en_US", {720, 1280}},
        {"wide_dashboard", 0, "en_US", {720, 1280}},
        {"wide_dashboard", 90, "zh_CN", {1280, 720}},
        {"bar_strip", 0, "zh_CN", {1920, 480}},
        {"bar_strip", 270, "en_US", {1920, 480}},
        {"photo_slideshow_portrait", 90, "en_US", {1280, 720}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.theme) + " at " + std::to_string(c.orient) + "° in " + c.lang);
        settings.theme_id = c.theme;
        settings.orientation = c.orient;
        settings.language = c.lang;
        MainWindow& w = open_shown();
        ASSERT_EQ(MainWindowTestAccess::current(w)->id(), c.theme);

        EXPECT_TRUE(available().contains(w.frameGeometry()))
            << "window " << w.frameGeometry().width() << "x" << w.frameGeometry().height() << "+"
            << w.frameGeometry().x() << "+" << w.frameGeometry().y();
        EXPECT_EQ(test::child<PreviewPane>(w, "preview")->aspect(),
                  std::make_pair(c.frame.width(), c.frame.height()));
        EXPECT_NEAR(shape_error(*test::child<PreviewPane>(w, "preview")), 0.0, 0.01)
            << "pane " << test::child<PreviewPane>(w, "preview")->width() << "x"
            << test::child<PreviewPane>(w, "preview")->height();
        EXPECT_LE(test::child<PreviewPane>(w, "preview")->height(),
                  test::child<QWidget>(w, "left_panel")->height());
        EXPECT_TRUE(
            w.centralWidget()->rect().contains(test::child<PreviewPane>(w, "preview")->geometry()));
        EXPECT_EQ(test::child<PreviewPane>(w, "preview")->geometry().left(),
                  test::child<QWidget>(w, "left_panel")->geometry().right() + 1 + 10);
        close();
    }
}

TEST_F(WindowFit, ResizableDownToWhatTheLeftColumnNeeds) {
    add_theme("strip", 1920, 480);
    settings.theme_id = "strip";
    MainWindow& w = open_shown();
    const int column_needs = test::child<QWidget>(w, "left_panel")->minimumSizeHint().height() + 20;
    EXPECT_EQ(w.minimumSize(), QSize(340 + 100 + 30, column_needs));
    ASSERT_GT(test::child<PreviewPane>(w, "preview")->width(), 500);

    // Narrowed by the user: the preview shrinks with its shape, the window
    // keeps the width it was given.
    w.resize(800, w.height());
    settle();
    EXPECT_LE(std::abs(w.width() - 800), 2);
    EXPECT_LE(test::child<QWidget>(w, "left_panel")->width() +
                  test::child<PreviewPane>(w, "preview")->width() + 30,
              802);
    EXPECT_NEAR(shape_error(*test::child<PreviewPane>(w, "preview")), 0.0, 0.02);

    w.resize(w.minimumSize());
    settle();
    EXPECT_LE(w.width(), w.minimumWidth() + 2);
    EXPECT_LE(w.height(), column_needs + 2);
    EXPECT_EQ(test::child<PreviewPane>(w, "preview")->width(), 100);
    EXPECT_NEAR(shape_error(*test::child<PreviewPane>(w, "preview")), 0.0, 0.05);

    // Made wide again, the preview grows back up to the screen's width.
    w.resize(available().width(), w.height());
    settle();
    EXPECT_TRUE(available().contains(w.frameGeometry()));
    EXPECT_GT(test::child<PreviewPane>(w, "preview")->width(), 800);
    EXPECT_NEAR(shape_error(*test::child<PreviewPane>(w, "preview")), 0.0, 0.01);
}

// A taller window still gives a taller and wider preview, but never a
// window taller or wider than the screen.
TEST_F(WindowFit, TallerWindowStopsAtTheScreen) {
    add_theme("wide", 1280, 720);
    settings.theme_id = "wide";
    MainWindow& w = open_shown();
    const QSize before = test::child<PreviewPane>(w, "preview")->size();
    w.resize(w.width(), 5000);
    settle();
    EXPECT_TRUE(available().contains(w.frameGeometry()));
    EXPECT_GE(test::child<PreviewPane>(w, "preview")->width(), before.width());
    EXPECT_NEAR(shape_error(*test::child<PreviewPane>(w, "preview")), 0.0, 0.01);
}

// A theme whose frame has another shape than it declares: the pane starts
// in the declared shape and takes the frame's once it arrives.
TEST_F(WindowFit, PaneShapeFollowsTheShownFrame) {
    add_theme("liar", 90, 160,
              "    def render_frame(self, snap, now, t=0.0, *, orient=0):\n"
              "        return Image.new('RGB', (320, 90), (30, 60, 90))\n");
    MainWindow& w = open();
    EXPECT_EQ(test::child<PreviewPane>(w, "preview")->aspect(), std::make_pair(90, 160));
    w.show();
    settle();
    ASSERT_TRUE(
        test::wait_until([&] { return test::child<PreviewPane>(w, "preview")->has_image(); }));
    settle();
    EXPECT_EQ(test::child<PreviewPane>(w, "preview")->aspect(), std::make_pair(320, 90));
    EXPECT_GT(test::child<PreviewPane>(w, "preview")->width(),
              test::child<PreviewPane>(w, "preview")->height());
    EXPECT_NEAR(shape_error(*test::child<PreviewPane>(w, "preview")), 0.0, 0.01);
}

TEST_F(WindowFit, PanePaintsItsBackgroundBorderAndNothingToLoadText) {
    const QColor border(0x22, 0x44, 0x44);
    const QColor background(0x0b, 0x12, 0x18);
    for (const char* lang : {"zh_CN", "en_US"}) {
        SCOPED_TRACE(lang);
        settings.language = lang;
        test::ModalCloser closer;  // the no-themes box
        MainWindow& w = open();
        w.show();
        settle();
        EXPECT_FALSE(test::child<PreviewPane>(w, "preview")->has_image());
        EXPECT_EQ(test::child<PreviewPane>(w, "preview")->label->text(), i18n::tq("preview_none"));
        const QImage shot = test::child<PreviewPane>(w, "preview")->grab().toImage();
        const int right = shot.width() - 1;
        const int bottom = shot.height() - 1;
        for (const QPoint p : {QPoint(0, 0), QPoint(right, bottom), QPoint(right / 2, 0)})
            EXPECT_EQ(shot.pixelColor(p), border) << p.x() << "," << p.y();
        for (const QPoint p : {QPoint(3, 3), QPoint(right - 3, bottom - 3)})
            EXPECT_EQ(shot.pixelColor(p), background) << p.x() << "," << p.y();
        const QColor text =
            test::child<PreviewPane>(w, "preview")
                ->label->palette()
                .color(test::child<PreviewPane>(w, "preview")->label->foregroundRole());
        EXPECT_GE(contrast_ratio(text, background), 4.5);
        close();
    }

    add_theme("picture", 90, 160);
    MainWindow& w = open_shown();
    const QImage shot = test::child<PreviewPane>(w, "preview")->grab().toImage();
    EXPECT_EQ(shot.pixelColor(0, 0), border);
    EXPECT_EQ(shot.pixelColor(shot.width() - 1, shot.height() - 1), border);
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2), QColor(30, 60, 90));
}

TEST_F(WindowFit, TextColoursReadWellAndKeepTheirHue) {
    add_theme("a", 90, 160);
    MainWindow& w = open();
    const QColor window_bg = w.palette().color(QPalette::Window);
    const std::pair<QLabel*, QColor> labels[] = {
        {test::child<QLabel>(w, "path_label"), QColor(0x66, 0xaa, 0x88)},
        {test::child<QLabel>(w, "desc_label"), QColor(0x88, 0xaa, 0xaa)}};
    for (const auto& [label, designed] : labels) {
        SCOPED_TRACE(label->styleSheet().toStdString());
        label->ensurePolished();
        const QColor shown = label->palette().color(label->foregroundRole());
        EXPECT_GE(contrast_ratio(shown, window_bg), 4.5);
        EXPECT_LT(contrast_ratio(designed, window_bg), 4.5);  // the reason for the change
        EXPECT_NEAR(shown.hslHueF(), designed.hslHueF(), 0.01);
        EXPECT_NEAR(shown.hslSaturationF(), designed.hslSaturationF(), 0.05);
    }

    // Lighter on a dark background, untouched when it already reads.
    const QColor dark(0x0b, 0x12, 0x18);
    const QColor lifted = readable_on(QColor(0x22, 0x44, 0x66), dark);
    EXPECT_GE(contrast_ratio(lifted, dark), 4.5);
    EXPECT_GT(lifted.lightnessF(), QColor(0x22, 0x44, 0x66).lightnessF());
    EXPECT_EQ(readable_on(QColor(Qt::black), QColor(Qt::white)), QColor(Qt::black));
    EXPECT_NEAR(contrast_ratio(QColor(Qt::black), QColor(Qt::white)), 21.0, 1e-9);
}

// Every status text that strings phrases together, at the column's width in
// both languages: lines end only after a separator, none is elided, and
// the label is as tall as its lines.
TEST_F(WindowFit, StatusLinesBreakOnlyBetweenPhrases) {
    add_theme("a", 90, 160);
    MainWindow& w = open_shown();
    for (const char* lang : {"zh_CN", "en_US"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        const QString texts[] = {
            i18n::tq("streaming",
                     {{"ok", 123456}, {"fps", 29.97}, {"res", "1920×480"}, {"orient", 270}}),
            i18n::tq("streaming_status", {{"theme", "1920×480"},
                                          {"dev_w", 480},
                                          {"dev_h", 1920},
                                          {"pic_w", 1920},
                                          {"pic_h", 480},
                                          {"orient", 270},
                                          {"jpeg", "True"}}),
            i18n::tq("rescanned_warn", {{"count", 12}, {"detail", "broken.py: SyntaxError"}}),
            i18n::tq("ready"),
        };
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString());
            test::child<QLabel>(w, "status_label")->setText(text);
            settle();
            auto* line = static_cast<StatusLine*>(test::child<QLabel>(w, "status_label"));
            const int width = line->contentsRect().width();
            ASSERT_GE(width, 300);
            const QStringList lines = line->lines_for(width);
            EXPECT_FALSE(line->elides_at(width));
            EXPECT_EQ(lines.join(' '), text) << "a phrase was cut";
            for (int i = 0; i + 1 < lines.size(); ++i) {
                EXPECT_TRUE(lines[i].endsWith(QStringLiteral(" ·")) ||
                            lines[i].endsWith(QLatin1Char(';')))
                    << lines[i].toStdString();
            }
            for (const QString& l : lines)
                EXPECT_LE(line->fontMetrics().horizontalAdvance(l), width) << l.toStdString();
            EXPECT_GE(line->height(), int(lines.size()) * line->fontMetrics().lineSpacing());
            EXPECT_EQ(line->text(), text);
        }
    }

    // A phrase that cannot fit is elided, and the whole text stays the
    // label's.
    const QString long_error = i18n::tq("error", {{"msg", std::string(200, 'x')}});
    test::child<QLabel>(w, "status_label")->setText(long_error);
    auto* line = static_cast<StatusLine*>(test::child<QLabel>(w, "status_label"));
    const int width = line->contentsRect().width();
    EXPECT_TRUE(line->elides_at(width));
    ASSERT_EQ(line->lines_for(width).size(), 1);
    EXPECT_TRUE(line->lines_for(width)[0].endsWith(QChar(0x2026)));
    EXPECT_EQ(line->text(), long_error);
}

// Renders are numbered in the frame's colour (red + 256 × green), so the
// pane tells which render it shows.
class PreviewKeepsUp : public test::WindowTest {
protected:
    void SetUp() override {
        test::WindowTest::SetUp();
        themes.write("counted.py", R"(
import itertools
from PIL import Image
from app.themes.base import Theme
COUNT = itertools.count(1)
class Counted(Theme):
    id = 'counted'; name = 'Counted'; width = 90; height = 160
    def render(self, snap, now, t=0.0):
        n = next(COUNT) % 65536
        return Image.new('RGB', (90, 160), (n % 256, n // 256, 0))
)");
        settings.theme_id = "counted";
        settings.live_preview = false;
    }

    // The latest picture the pane holds; the window is not shown.
    int shown() const {
        const QImage image = test::child<PreviewPane>(*win, "preview")->source();
        if (image.isNull()) return -1;
        const QColor c = image.pixelColor(image.width() / 2, image.height() / 2);
        return c.red() + 256 * c.green();
    }

    test::ScopedFakeClock fake_clock;
};

TEST_F(PreviewKeepsUp, AfterSlideshowChangesAndWhenTheStreamEnds) {
    MainWindow& w = open_on_fake_sdk();
    settle();
    const int first = shown();
    ASSERT_GT(first, 0);

    // Without a stream every slideshow change asks for a new preview.
    test::child<QDoubleSpinBox>(w, "slideshow_interval_spin")->setValue(7);
    ASSERT_TRUE(test::wait_until([&] { return shown() > first; }));
    settle();

    w.start_stream();
    ASSERT_TRUE(test::wait_until([&] { return fake->sent_count() >= 3; }));
    // With live preview off the stream shows only its first frame; a
    // slideshow change while it runs still shows at once.
    const int streamed = shown();
    test::child<QDoubleSpinBox>(w, "slideshow_interval_spin")->setValue(9);
    EXPECT_TRUE(MainWindowTestAccess::preview_worker(w));
    ASSERT_TRUE(test::wait_until([&] { return shown() > streamed; }));
    ASSERT_TRUE(test::wait_until([&] { return !MainWindowTestAccess::preview_worker(w); }));

    const int before_stop = shown();
    w.stop_stream();
    ASSERT_TRUE(test::wait_until([&] {
        return !w.is_streaming() && test::child<QPushButton>(w, "start_btn")->isEnabled();
    }));
    ASSERT_TRUE(test::wait_until([&] { return shown() > before_stop; }))
        << "the pane still shows render " << shown();
}

}  // namespace
}  // namespace lumetra
