// The main window's frame: widget tree and texts, sizing, language,
// closing, shutdown, and handlers that survive failing saves.
#include "app/core/device/device_service.h"
#include "app/core/orientation.h"
#include "app/core/text/i18n.h"
#include "app/ui/main_window.h"
#include "app/ui/preview_pane.h"
#include "fake_clock.h"
#include "gui_support.h"

#include <gtest/gtest.h>

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QUrl>

namespace lumetra {
namespace {

using test::ModalCloser;
using test::theme_class;
using test::theme_script;

// Adds nothing to the shared fixture, whose settings, themes, open(), settle() and close() the
// tests below use directly; the derived name gives them a suite of their own.
class WindowFrame : public test::WindowTest {};

// Pins places by index, so a widget put in the middle of a row shifts those after it and fails
// here even though it can still be found by name.
TEST_F(WindowFrame, WidgetTreeInItsOrder) {
    add_theme("classic_portrait", 720, 1280);
    MainWindow& w = open();

    // qobject_cast gives null for a layout of another kind, and the ASSERT then stops the test
    // before the pointer is used.
    auto* column = qobject_cast<QVBoxLayout*>(test::child<QWidget>(w, "left_panel")->layout());
    ASSERT_NE(column, nullptr);
    // Each panel is a widget of the column with a layout of its own.
    EXPECT_EQ(column->itemAt(0)->widget(), test::child<QWidget>(w, "header_row"));
    auto* header = test::child<QWidget>(w, "header_row")->layout();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->itemAt(0)->widget(), test::child<QLabel>(w, "mode_label"));
    // The spacer takes an index of its own, so the widgets behind it count on from 2.
    EXPECT_NE(header->itemAt(1)->spacerItem(), nullptr);
    EXPECT_EQ(header->itemAt(2)->widget(), test::child<QComboBox>(w, "lang_combo"));
    EXPECT_EQ(header->itemAt(3)->widget(), test::child<QPushButton>(w, "quit_btn"));
    EXPECT_EQ(header->itemAt(4)->widget(), test::child<QPushButton>(w, "about_btn"));
    EXPECT_EQ(column->itemAt(1)->widget(), test::child<QComboBox>(w, "display_mode_combo"));
    EXPECT_EQ(column->itemAt(2)->widget(), test::child<QWidget>(w, "theme_panel"));
    EXPECT_EQ(column->itemAt(3)->widget(), test::child<QGroupBox>(w, "slideshow_group"));
    EXPECT_EQ(column->itemAt(4)->widget(), test::child<QGroupBox>(w, "display_group"));
    EXPECT_EQ(column->itemAt(5)->widget(), test::child<QWidget>(w, "stream_options"));
    // After the last panel comes a spacer item, not a widget, so itemAt(6)->widget() would be null
    // here.
    EXPECT_NE(column->itemAt(6)->spacerItem(), nullptr);
    auto* stream = qobject_cast<QVBoxLayout*>(test::child<QWidget>(w, "stream_options")->layout());
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->itemAt(0)->widget(), test::child<QLabel>(w, "source_label"));
    auto* options = stream->itemAt(1)->layout();
    EXPECT_EQ(options->itemAt(0)->widget(), test::child<QCheckBox>(w, "autostart_cb"));
    EXPECT_EQ(options->itemAt(2)->widget(), test::child<QCheckBox>(w, "live_preview_cb"));
    auto* orient = stream->itemAt(2)->layout();
    EXPECT_EQ(orient->itemAt(0)->widget(), test::child<QLabel>(w, "orient_label"));
    // The label holds item 0, so the radio for ORIENTATIONS[i] stands at i + 1. Its id in the
    // button group is the angle itself, not its index.
    for (int i = 0; i < 4; ++i) {
        const int angle = ORIENTATIONS[i];
        EXPECT_EQ(orient->itemAt(i + 1)->widget(), test::orient_radio(w, angle));
        EXPECT_EQ(test::child<QButtonGroup>(w, "orient_group")->id(test::orient_radio(w, angle)),
                  angle);
    }
    auto* buttons = stream->itemAt(3)->layout();
    EXPECT_EQ(buttons->itemAt(0)->widget(), test::child<QPushButton>(w, "start_btn"));
    EXPECT_EQ(buttons->itemAt(1)->widget(), test::child<QPushButton>(w, "stop_btn"));
    EXPECT_EQ(stream->itemAt(4)->widget(), test::child<QLabel>(w, "status_label"));

    const QHBoxLayout* root = test::child<QHBoxLayout>(w, "root_layout");
    EXPECT_EQ(root->itemAt(0)->widget(), test::child<QWidget>(w, "left_panel"));
    EXPECT_EQ(root->itemAt(1)->widget(), test::child<PreviewPane>(w, "preview"));
    // Two margins of 10 and one gap of 10 make the 30 px that the sizing tests below add to the
    // widths of the column and the preview.
    EXPECT_EQ(root->contentsMargins(), QMargins(10, 10, 10, 10));
    EXPECT_EQ(root->spacing(), 10);
    // This minimum is also the 340 px that the sizing cases take for the left column.
    EXPECT_EQ(test::child<QWidget>(w, "left_panel")->minimumWidth(), 340);
    EXPECT_EQ(test::child<QWidget>(w, "left_panel")->maximumWidth(), 420);
    EXPECT_EQ(test::child<QListWidget>(w, "list")->horizontalScrollBarPolicy(),
              Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(test::child<QListWidget>(w, "list")->sizePolicy().verticalPolicy(),
              QSizePolicy::Fixed);
    EXPECT_TRUE(test::child<QLineEdit>(w, "slideshow_folder_edit")->isReadOnly());
    EXPECT_EQ(test::child<QDoubleSpinBox>(w, "slideshow_interval_spin")->minimum(), 1.0);
    EXPECT_EQ(test::child<QDoubleSpinBox>(w, "slideshow_interval_spin")->maximum(), 3600.0);
    EXPECT_EQ(test::child<QDoubleSpinBox>(w, "slideshow_interval_spin")->decimals(), 0);
    EXPECT_EQ(test::child<PreviewPane>(w, "preview")->styleSheet(),
              "background:#0b1218; border:1px solid #244;");
    EXPECT_EQ(test::child<PreviewPane>(w, "preview")->sizePolicy().horizontalPolicy(),
              QSizePolicy::Fixed);
    // Nothing streams right after opening, so there is nothing for this button to stop.
    EXPECT_FALSE(test::child<QPushButton>(w, "stop_btn")->isEnabled());
    EXPECT_TRUE(test::orient_radio(w, 0)->isChecked());
    EXPECT_EQ(test::child<QComboBox>(w, "lang_combo")->count(), 2);
    EXPECT_EQ(test::child<QComboBox>(w, "lang_combo")->itemText(0), "中文");
    EXPECT_EQ(test::child<QComboBox>(w, "lang_combo")->itemData(1).toString(), "en_US");
}

// Every fixed text and tooltip, in the language the window starts in and
// after the user switches to the other one.
TEST_F(WindowFrame, TextsInBothLanguagesAndAfterSwitching) {
    add_theme("classic_portrait", 720, 1280);
    MainWindow& w = open();
    // Connected once the window is open, so the list holds just the signals of the switch made
    // below.
    QStringList switched;
    QObject::connect(&w, &MainWindow::language_changed,
                     [&](const QString& code) { switched << code; });

    // The expected side is looked up through i18n at the moment of the call, so one table serves
    // both languages. A failed ASSERT in here leaves the lambda, not the test.
    const auto check = [&](const char* lang) {
        SCOPED_TRACE(lang);
        ASSERT_EQ(i18n::language(), lang);
        const QString folder = QDir::toNativeSeparators(themes.themes());
        const i18n::Args path{{"path", folder.toStdString()}};
        // Built afresh on each call: texts read before a switch would still be in the old language
        // on both sides and prove nothing.
        const std::vector<std::pair<QString, QString>> texts = {
            {w.windowTitle(), i18n::tq("app_title")},
            {test::child<QLabel>(w, "mode_label")->text(), i18n::tq("display_mode")},
            {test::child<QComboBox>(w, "display_mode_combo")->toolTip(),
             i18n::tq("display_mode_tip")},
            {test::child<QComboBox>(w, "display_mode_combo")->itemText(0),
             i18n::tq("display_mode_themes")},
            {test::child<QComboBox>(w, "display_mode_combo")->itemText(1),
             i18n::tq("display_mode_slideshow")},
            {test::child<QPushButton>(w, "quit_btn")->text(), i18n::tq("quit")},
            {test::child<QPushButton>(w, "about_btn")->text(), i18n::tq("about")},
            {test::child<QComboBox>(w, "lang_combo")->toolTip(), i18n::tq("language")},
            {test::child<QPushButton>(w, "reload_btn")->text(), i18n::tq("rescan_themes")},
            {test::child<QPushButton>(w, "reload_btn")->toolTip(), i18n::tq("rescan_tip", path)},
            {test::child<QListWidget>(w, "list")->toolTip(), i18n::tq("themes_list_tip")},
            {test::child<QLabel>(w, "path_label")->text(), i18n::tq("themes_dir", path)},
            {test::child<QCheckBox>(w, "autostart_cb")->text(), i18n::tq("autostart_login")},
            {test::child<QCheckBox>(w, "autorun_cb")->text(), i18n::tq("auto_run")},
            {test::child<QCheckBox>(w, "live_preview_cb")->text(), i18n::tq("live_preview")},
            {test::child<QCheckBox>(w, "live_preview_cb")->toolTip(), i18n::tq("live_preview_tip")},
            {test::child<QLabel>(w, "orient_label")->text(), i18n::tq("orientation")},
            {test::child<QLabel>(w, "orient_label")->toolTip(), i18n::tq("orientation_tip")},
            {test::orient_radio(w, 90)->text(), i18n::tq("orient_90")},
            {test::orient_radio(w, 270)->toolTip(), i18n::tq("orientation_tip")},
            {test::child<QPushButton>(w, "start_btn")->text(), i18n::tq("start")},
            {test::child<QPushButton>(w, "stop_btn")->text(), i18n::tq("stop")},
            {test::child<QGroupBox>(w, "slideshow_group")->title(), i18n::tq("slideshow_group")},
            {test::child<QLabel>(w, "slideshow_folder_label")->text(),
             i18n::tq("slideshow_folder")},
            {test::child<QLineEdit>(w, "slideshow_folder_edit")->toolTip(),
             i18n::tq("slideshow_folder_tip")},
            {test::child<QPushButton>(w, "slideshow_browse_btn")->text(),
             i18n::tq("slideshow_browse")},
            {test::child<QPushButton>(w, "slideshow_reset_btn")->text(),
             i18n::tq("slideshow_reset")},
            {test::child<QLabel>(w, "slideshow_interval_label")->text(),
             i18n::tq("slideshow_interval")},
            {test::child<QLabel>(w, "slideshow_mode_label")->text(), i18n::tq("slideshow_mode")},
            {test::child<QComboBox>(w, "slideshow_mode_combo")->itemText(2),
             i18n::tq("slideshow_mode_single")},
            {test::child<QLabel>(w, "status_label")->text(), i18n::tq("ready")},
            {test::child<QLabel>(w, "res_label")->text(),
             i18n::tq("resolution", {{"value", "720×1280 · 0°"}})},
        };
        // Walks by index so that a failure can name its entry, counted from 0 in the table above.
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(texts[i].first, texts[i].second) << "entry " << i;
        }
    };

    check("zh_CN");
    // A literal beside the table: the table compares the window with i18n itself, so it would pass
    // just as well with a wrong translation or a bare key on both sides.
    EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(), "就绪");
    // Index 1 is the entry whose data is en_US. The change of index runs the window's handler, as
    // a user's pick would.
    test::child<QComboBox>(w, "lang_combo")->setCurrentIndex(1);
    check("en_US");
    EXPECT_EQ(test::child<QPushButton>(w, "quit_btn")->text(), "Quit");
    // The whole list is compared, so a second signal for the same switch would fail too.
    EXPECT_EQ(switched, QStringList{"en_US"});
    EXPECT_EQ(test::saved_settings().language, "en_US");
}

TEST_F(WindowFrame, ChoosingTheActiveLanguageAgainNeitherSavesNorSignals) {
    add_theme("classic_portrait", 720, 1280);
    // Set before open(), so that the window starts with entry 1 selected and the pick below
    // changes nothing.
    settings.language = "en_US";
    MainWindow& w = open();
    int switched = 0;
    QObject::connect(&w, &MainWindow::language_changed, [&] { ++switched; });
    // Read after opening, so that a save made while the window starts is already part of the bytes
    // compared.
    const QByteArray before = test::settings_file_bytes();
    settings.interval = 0.5;  // in memory only: a save would write it

    // QComboBox signals its index only when it changes, so setting 1 again would not reach the
    // handler. That is why the signal is sent by hand below.
    ASSERT_EQ(test::child<QComboBox>(w, "lang_combo")->currentIndex(), 1);
    // The handler runs as for a pick of the language already shown.
    Q_EMIT test::child<QComboBox>(w, "lang_combo")->currentIndexChanged(1);

    EXPECT_EQ(switched, 0);
    EXPECT_EQ(test::settings_file_bytes(), before);
}

TEST_F(WindowFrame, UnknownLanguageShowsTheFirstEntry) {
    add_theme("classic_portrait", 720, 1280);
    // A code that the language box has no entry for. Box and texts must agree on the fallback:
    // entry 0 and Chinese labels, not entry 0 beside another language.
    settings.language = "fr_FR";
    MainWindow& w = open();
    EXPECT_EQ(test::child<QComboBox>(w, "lang_combo")->currentIndex(), 0);
    EXPECT_EQ(test::child<QComboBox>(w, "lang_combo")->currentText(), "中文");
    EXPECT_EQ(test::child<QPushButton>(w, "quit_btn")->text(), "退出");
}

TEST_F(WindowFrame, UnknownThemeIdIsReplacedByTheFirstThemeAndSaved) {
    add_theme("alpha", 720, 1280);
    add_theme("beta", 720, 1280);
    // Both ids point to a theme that no script defines, so both have to be replaced: the chosen
    // one and the one remembered for the themes mode.
    settings.theme_id = "gone";
    settings.style_theme_id = "gone";
    MainWindow& w = open();

    // Reading an empty optional through -> is undefined, so the test stops here if no theme was
    // picked.
    ASSERT_TRUE(MainWindowTestAccess::current(w).has_value());
    EXPECT_EQ(MainWindowTestAccess::current(w)->id(), "alpha");
    // No control was touched, so the new ids can have reached the saved settings through the
    // opening alone.
    const AppSettings saved = test::saved_settings();
    EXPECT_EQ(saved.theme_id, "alpha");
    EXPECT_EQ(saved.style_theme_id, "alpha");
}

TEST_F(WindowFrame, NoThemeAtStartShowsTheBoxThenAWholeWindow) {
    struct Case {
        const char* lang;
        const char* title;
    };
    for (const Case c : {Case{"zh_CN", "无模板"}, Case{"en_US", "No themes"}}) {
        SCOPED_TRACE(c.lang);
        settings.language = c.lang;
        // Run with no script written, so the cache holds no theme when it is asked below.
        themes.discover();
        std::string expected_text;
        try {
            // The id does not matter: with no theme at all the lookup throws, and the exception's
            // own text is what the box has to show.
            theme_cache().get_theme("x");
        } catch (const NoThemesError& e) {
            expected_text = e.what();
        }
        // Catches a lookup that did not throw; the comparison below would otherwise be made with
        // an empty string.
        ASSERT_FALSE(expected_text.empty());

        // Has to exist before open(): the box is modal and would hold the call until somebody
        // closed it.
        ModalCloser closer;
        MainWindow& w = open();
        ASSERT_EQ(closer.count(), 1);
        EXPECT_EQ(closer.seen[0].title, c.title);
        EXPECT_EQ(closer.seen[0].text.toStdString(), expected_text);
        EXPECT_EQ(closer.seen[0].icon, QMessageBox::Critical);

        EXPECT_FALSE(MainWindowTestAccess::current(w).has_value());
        // With no theme to give a shape, the pane falls back to 9:16 portrait.
        EXPECT_EQ(test::child<PreviewPane>(w, "preview")->aspect(), std::make_pair(9, 16));
        EXPECT_EQ(test::child<QLabel>(w, "res_label")->text(),
                  i18n::tq("resolution", {{"value", i18n::t("resolution_na")}}));
        EXPECT_EQ(test::child<QLabel>(w, "desc_label")->text(), i18n::tq("no_themes"));
        w.show();
        settle();
        const QSize pane = test::child<PreviewPane>(w, "preview")->size();
        // Whole-number arithmetic, multiplied before it is divided: a height of 600 gives 5400 /
        // 16 = 337, the half pixel dropped.
        EXPECT_EQ(pane.width(), pane.height() * 9 / 16);
        EXPECT_EQ(test::child<QListWidget>(w, "list")->count(), 0);
        // Each round closes its window before the next one changes the language and opens again.
        close();
    }
}

// One theme size with the results expected beside a column of 340 x 600: the preview's size, the
// window's width and the least width the window may be given.
struct SizingCase {
    int theme_w, theme_h;
    QSize preview;
    int window_w;
    int min_w;
};

// On the tests' 1366 x 768 screen: a preview wider than the screen leaves
// room for keeps its shape at the width there is. The window can always be
// made as narrow as the left column and a 100 px preview.
TEST_F(WindowFrame, PreviewFollowsALeftColumnSixHundredHigh) {
    // 720x1280 at 600 high is 337.5 wide, cut to 337, so the window needs 340 + 337 + 30 = 707.
    // 1280x480 would be 1600 wide; a 1366 px window leaves 1366 - 340 - 30 = 996, and 996 * 480 /
    // 1280 gives 373 for the height.
    const SizingCase cases[] = {
        {720, 1280, {337, 600}, 340 + 337 + 30, 340 + 100 + 30},
        {480, 480, {600, 600}, 340 + 600 + 30, 340 + 100 + 30},
        {1280, 480, {996, 373}, 1366, 340 + 100 + 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.theme_w << "x" << c.theme_h);
        // File name and theme id stay the same in each round and just the size changes, so every
        // window has to be built from the script written last.
        themes.remove("t.py");
        themes.write("t.py", theme_script(theme_class("T", "t", c.theme_w, c.theme_h)));
        settings.theme_id = "t";
        MainWindow& w = open();
        // Hidden and never laid out: the sizes set here stay as they are.
        test::child<QWidget>(w, "left_panel")->resize(340, 600);
        // With true the call may also change the window's width; the next test shows what false
        // leaves alone.
        MainWindowTestAccess::sync_preview_to_left(w, true);
        EXPECT_EQ(test::child<PreviewPane>(w, "preview")->size(), c.preview);
        EXPECT_EQ(w.width(), c.window_w);
        EXPECT_EQ(w.minimumWidth(), c.min_w);
        // The 20 px are the root layout's top and bottom margins, so the column always gets at
        // least the height it hints at.
        EXPECT_EQ(w.minimumHeight(),
                  test::child<QWidget>(w, "left_panel")->minimumSizeHint().height() + 20);
        // The flag that marks a sync in progress must not stay set once the call has returned.
        EXPECT_FALSE(MainWindowTestAccess::layout_syncing(w));
        close();
    }
}

TEST_F(WindowFrame, WindowWithinTwoPixelsOfTheNeededWidthIsLeftAlone) {
    add_theme("classic_portrait", 720, 1280);
    MainWindow& w = open();
    test::child<QWidget>(w, "left_panel")->resize(340, 600);
    MainWindowTestAccess::sync_preview_to_left(w, true);
    ASSERT_EQ(w.width(), 707);
    // 707 is the width needed. 709 and 705 are two pixels off and stay; 710 and 704 are three off
    // and are brought back to 707.
    for (const auto& [given, kept] : {std::pair{709, 709}, {705, 705}, {710, 707}, {704, 707}}) {
        w.resize(given, w.height());
        MainWindowTestAccess::sync_preview_to_left(w, true);
        EXPECT_EQ(w.width(), kept) << "from " << given;
    }
    // 900 is 193 px more than needed, far past the tolerance, yet with false the window keeps the
    // width it has.
    w.resize(900, w.height());
    MainWindowTestAccess::sync_preview_to_left(w, false);
    EXPECT_EQ(w.width(), 900);
}

TEST_F(WindowFrame, BeforeTheFirstLayoutTheHeightIsAtLeast560) {
    add_theme("classic_portrait", 720, 1280);
    MainWindow& w = open();
    // Opening waits for the themes, and the first layout runs meanwhile;
    // a left panel that has not been laid out is made by hand.
    test::child<QWidget>(w, "left_panel")
        ->resize(test::child<QWidget>(w, "left_panel")->width(), 40);
    // resize() respects a widget's minimum height, so this makes sure that the 40 px asked for
    // were really taken before the rest relies on it.
    ASSERT_LT(test::child<QWidget>(w, "left_panel")->height(), 80);
    MainWindowTestAccess::sync_preview_to_left(w, true);
    // The column's hint counts when it is larger than 560. At exactly 560 the preview would be 560
    // * 720 / 1280 = 315 wide.
    const int expected = std::max(test::child<QWidget>(w, "left_panel")->sizeHint().height(), 560);
    EXPECT_GE(test::child<PreviewPane>(w, "preview")->height(), 560);
    EXPECT_EQ(test::child<PreviewPane>(w, "preview")->height(), expected);
    EXPECT_EQ(test::child<PreviewPane>(w, "preview")->width(), expected * 720 / 1280);
}

// Shown and laid out by Qt: the preview is as tall as the left column, and
// a taller window gives a taller, wider preview and a wider window.
TEST_F(WindowFrame, ShownWindowKeepsPreviewBesideTheColumn) {
    add_theme("classic_portrait", 720, 1280);
    MainWindow& w = open();
    w.show();
    settle();

    const auto check = [&] {
        const int left_h = test::child<QWidget>(w, "left_panel")->height();
        // A window at least 560 high loses 10 px of margin above and below, which leaves 540 for
        // the column.
        EXPECT_GE(left_h, 560 - 20);
        EXPECT_EQ(test::child<PreviewPane>(w, "preview")->height(), left_h);
        EXPECT_EQ(test::child<PreviewPane>(w, "preview")->width(), left_h * 720 / 1280);
        // The same 30 px of margins and gap as above; the slack of 2 matches the difference that a
        // sync leaves uncorrected.
        EXPECT_LE(std::abs(w.width() - (test::child<QWidget>(w, "left_panel")->width() +
                                        test::child<PreviewPane>(w, "preview")->width() + 30)),
                  2);
        // QRect::right() is the last pixel inside the rectangle, so one more reaches its edge and
        // 10 more cross the layout's gap.
        EXPECT_EQ(test::child<PreviewPane>(w, "preview")->geometry().left(),
                  test::child<QWidget>(w, "left_panel")->geometry().right() + 1 + 10);
    };
    // Run before and after the resize, so the relations hold for the first layout as well as for
    // one the user causes.
    check();
    const QSize before = test::child<PreviewPane>(w, "preview")->size();
    w.resize(w.width(), w.height() + 100);  // still within the 768 px screen
    settle();
    check();
    EXPECT_GT(test::child<PreviewPane>(w, "preview")->height(), before.height());
    EXPECT_GT(test::child<PreviewPane>(w, "preview")->width(), before.width());
}

TEST_F(WindowFrame, ClosingOnlyHides) {
    add_theme("classic_portrait", 720, 1280);
    MainWindow& w = open();
    // Shown first: a window that was never visible would pass the last check without closing.
    w.show();
    settle();
    // QWidget::close() returns false when the close event was not accepted, so the window refuses
    // to close and yet is hidden.
    EXPECT_FALSE(w.close());
    EXPECT_FALSE(w.isVisible());
}

TEST_F(WindowFrame, ShutdownTwiceSavesEachTime) {
    add_theme("classic_portrait", 720, 1280);
    MainWindow& w = open();
    settle();
    // Changed in memory alone, so the value can get into the saved settings only through
    // shutdown().
    settings.interval = 0.25;
    w.shutdown();
    EXPECT_EQ(test::saved_settings().interval, 0.25);
    // A different value for the second call: a shutdown that returned early because it had run
    // before would leave 0.25 saved.
    settings.interval = 0.5;
    w.shutdown();
    EXPECT_EQ(test::saved_settings().interval, 0.5);
    EXPECT_FALSE(test::child<QTimer>(w, "preview_timer")->isActive());
}

// A preview render that does not end within the wait: shutdown gives up on
// it after 2000 ms of the injectable clock, still stops the SDK and saves,
// and reports the thread left running.
TEST_F(WindowFrame, ShutdownDoesNotWaitForAStuckPreview) {
    // render() blocks on the gate for up to 30 s, so the worker thread cannot finish until the
    // script's event is set at the end of the test.
    themes.write("classic_portrait.py", R"(
import threading
from PIL import Image
from app.themes.base import Theme
gate = threading.Event()
class Slow(Theme):
    id = 'classic_portrait'; name = 'Slow'; width = 90; height = 160
    def render(self, snap, now, t=0.0):
        gate.wait(30)
        return Image.new('RGB', (90, 160))
)");
    MainWindow& w = open();
    test::process_events();
    // Shows that a preview render has been started; without one, shutdown() would have nothing to
    // wait for and the times below would mean nothing.
    ASSERT_TRUE(MainWindowTestAccess::preview_worker(w));
    {
        // Installed after the render is under way and dropped with this scope, so the wait at the
        // end of the test does not run on it.
        test::ScopedFakeClock fake_clock;
        settings.interval = 0.75;
        w.shutdown();
        // The clock counts from 1000.0, so giving up after 2000 ms shows as 1002.0. The upper
        // bound leaves 0.1 s for the step in which the limit is noticed.
        EXPECT_GE(fake_clock.clock.monotonic_s(), 1000.0 + 2.0);
        EXPECT_LT(fake_clock.clock.monotonic_s(), 1000.0 + 2.1);
    }
    // shutdown() has returned while the thread still sits in render(), and the window must admit
    // it.
    EXPECT_TRUE(w.has_running_workers());
    EXPECT_EQ(test::saved_settings().interval, 0.75);

    // Finds the script by its gate attribute, so the name it was loaded under need not be known.
    // The list() copy keeps the loop valid if a module is imported meanwhile.
    test::run_python(
        "import sys\nfor m in list(sys.modules.values()):\n"
        "    getattr(m, 'gate', None) and m.gate.set()\n");
    // The thread has to end before the test does, because it still runs code of this window's
    // theme.
    ASSERT_TRUE(test::wait_until([&] { return !w.has_running_workers(); }));
}

// Saving fails (the settings folder cannot be made): the handler says so in
// the status line, the program runs on, and the next save that works
// writes everything the record gained meanwhile.
TEST_F(WindowFrame, FailingSaveIsReportedAndTheRecordKeepsTheValue) {
    add_theme("classic_portrait", 720, 1280);
    MainWindow& w = open();
    settle();
    const QString folder = QDir::home().filePath("AppData/Roaming/Lumetra");
    // Removed with its contents so that a plain file can take the same name.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    {
        // Closed by its destructor at the end of the scope, but the file stays on disk and blocks
        // the folder from being made.
        QFile blocker(folder);  // a file where the folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }

    // setChecked() runs the box's handler, which puts the value in the record although the save
    // then fails.
    test::child<QCheckBox>(w, "autorun_cb")->setChecked(true);
    EXPECT_TRUE(settings.auto_run);
    // The error text with an empty message gives its fixed beginning, so the check does not depend
    // on how the system words the failure.
    EXPECT_TRUE(
        test::child<QLabel>(w, "status_label")->text().startsWith(i18n::tq("error", {{"msg", ""}})))
        << test::child<QLabel>(w, "status_label")->text().toStdString();
    EXPECT_TRUE(test::child<QLabel>(w, "status_label")->text().contains("Lumetra"));

    // A second change while saving still fails: the handler must carry on to the resolution line
    // and not stop at the save.
    test::orient_radio(w, 180)->setChecked(true);
    EXPECT_EQ(settings.orientation, 180);
    EXPECT_TRUE(test::child<QLabel>(w, "res_label")->text().contains("180°"));

    // With the blocker gone, the next save can make the folder again.
    ASSERT_TRUE(QFile::remove(folder));
    // An unrelated box causes the save that works, so the two earlier values can come only from
    // the record in memory.
    test::child<QCheckBox>(w, "live_preview_cb")->setChecked(true);
    const AppSettings saved = test::saved_settings();
    EXPECT_TRUE(saved.auto_run);
    EXPECT_EQ(saved.orientation, 180);
    EXPECT_TRUE(saved.live_preview);
}

// A settings file with a typo loads as defaults. The window's first save
// keeps the file beside as settings.json.bad and says so in the status line,
// once; the next save only writes the settings.
TEST_F(WindowFrame, DamagedSettingsFileIsKeptAndTheStatusLineSaysSo) {
    add_theme("classic_portrait", 720, 1280);
    const QString path = AppSettings::_settings_path();
    // The doubled comma makes it invalid JSON, while the starred id shows that such a file can
    // hold data worth keeping.
    const QByteArray typo = "{\"favorite_theme_ids\": [\"neon\"],, \"interval\": 0.5}";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(typo);
    }
    // Loaded after the bad file is written, so the window starts from the record that a real start
    // would have.
    settings = AppSettings::load();
    // Keeps the window from writing a login entry at its start, which the autostart test below
    // covers.
    settings.autostart = false;
    MainWindow& w = open();
    settle();

    QFile kept(path + ".bad");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Compared byte for byte: the file must be kept as it was, not written anew from what could be
    // read.
    EXPECT_EQ(kept.readAll(), typo);
    const QString notice = i18n::tq(
        "settings_kept_bad", {{"path", QDir::toNativeSeparators(path + ".bad").toStdString()}});
    EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(), notice);
    EXPECT_TRUE(notice.contains("settings.json.bad"));

    // Said once: a later save leaves the status line alone.
    test::child<QLabel>(w, "status_label")->setText("later");
    // Causes the second save; the mark put in the status line would be overwritten if the notice
    // came again.
    test::child<QCheckBox>(w, "live_preview_cb")->setChecked(true);
    EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(), "later");
    EXPECT_TRUE(test::saved_settings().live_preview);
    // Opened again to read from the start, and to see the file now at that path in case the later
    // save put another in its place.
    kept.close();
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), typo);
}

// On Linux the box writes the XDG autostart entry that starts this program
// hidden: at the window's start when it is on, and away and back with the
// box.
TEST_F(WindowFrame, AutostartBoxWritesTheLoginEntryAndRemovesIt) {
    add_theme("classic_portrait", 720, 1280);
    // The default is used when the variable is not set, which leads to .config in the home folder.
    const QString entry =
        qEnvironmentVariable("XDG_CONFIG_HOME", QDir::home().filePath(".config")) +
        "/autostart/lumetra.desktop";
    // Clears away an entry left from before, so the one found below was written by this window.
    QFile::remove(entry);
    settings.autostart = true;
    MainWindow& w = open();
    auto* box = test::child<QCheckBox>(w, "autostart_cb");
    EXPECT_TRUE(box->isEnabled());
    EXPECT_TRUE(box->isChecked());
    EXPECT_TRUE(box->toolTip().isEmpty());
    ASSERT_TRUE(QFileInfo(entry).isFile());
    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The line breaks around the text make it a whole line of the entry. The program's path is
    // quoted, so spaces do not split it, and is given with its symbolic links resolved.
    EXPECT_TRUE(file.readAll().contains(
        "\nExec=\"" +
        QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath().toUtf8() +
        "\" --minimized\n"));

    // Both effects are checked each way: the entry on disk and the saved setting must not drift
    // apart.
    box->setChecked(false);
    EXPECT_FALSE(QFileInfo::exists(entry));
    EXPECT_FALSE(test::saved_settings().autostart);
    box->setChecked(true);
    EXPECT_TRUE(QFileInfo(entry).isFile());
    EXPECT_TRUE(test::saved_settings().autostart);
    // Taken away again so that no login entry is left behind for later tests.
    QFile::remove(entry);
}

// Catches the URLs the window hands to the desktop.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    // QDesktopServices calls this slot by the name given to setUrlHandler(), so the two must
    // match, and it must stay a slot taking one QUrl.
    void open(const QUrl& url) { urls << url; }
};

// The folder line names the folder where a user's themes go, and a click
// opens it in the file manager; another button does nothing.
TEST_F(WindowFrame, FolderLineOpensTheUsersThemesFolder) {
    add_theme("classic_portrait", 720, 1280);
    MainWindow& w = open();
    UrlCatcher catcher;
    // From here on, file URLs go to the catcher and no real file manager is started.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    // Takes the handler off on each way out, a failed ASSERT included. Declared after the catcher,
    // it is destroyed first, so no handler is left pointing at a dead object.
    struct Unset {
        ~Unset() { QDesktopServices::unsetUrlHandler("file"); }
    } unset;
    auto* label = test::child<QLabel>(w, "path_label");
    const QString folder = theme_cache().user_themes_path();
    EXPECT_EQ(label->text(),
              i18n::tq("themes_dir", {{"path", QDir::toNativeSeparators(folder).toStdString()}}));

    w.show();
    settle();
    const QPointF inside = QRectF(label->rect()).center();
    // Right before left: a single URL at the end shows that the first click opened nothing and the
    // second opened the folder once.
    for (const Qt::MouseButton button : {Qt::RightButton, Qt::LeftButton}) {
        // A press lists its button among those held down, while the release that follows lists
        // none, as Qt does for real clicks.
        QMouseEvent press(QEvent::MouseButtonPress, inside, label->mapToGlobal(inside), button,
                          button, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, inside, label->mapToGlobal(inside), button,
                            Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(label, &press);
        QCoreApplication::sendEvent(label, &release);
    }
    EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
}

}  // namespace
}  // namespace lumetra

#include "main_window_frame_test.moc"
