// The theme list: favourites and their order, the list's height, which row
// is selected, picking, rescanning, and themes that share an id.
#include "app/core/text/i18n.h"
#include "app/ui/main_window.h"
#include "gui_support.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QScrollBar>

namespace lumetra {
namespace {

using test::theme_class;
using test::theme_script;

// Drives the theme list of a real main window from theme scripts and settings that each test
// prepares beforehand. A test writes scripts, sets favourites or theme ids, opens the window, then
// acts on list rows or calls reload_themes and compares the rows, the current theme, the labels
// and the saved settings. The helpers look the list up through win on each call, so they need an
// open window and see the rows as they stand after the latest refill. Rescans end later than the
// call that starts them, so the tests wait on themes_loading before reading results.
class ThemeList : public test::WindowTest {
protected:
    // Reads the id kept under Qt::UserRole rather than the row's text, because the text carries a
    // star for favourites and a translated or class-given name.
    std::vector<std::string> row_ids() const {
        std::vector<std::string> out;
        for (int i = 0; i < test::child<QListWidget>(*win, "list")->count(); ++i) {
            out.push_back(test::child<QListWidget>(*win, "list")
                              ->item(i)
                              ->data(Qt::UserRole)
                              .toString()
                              .toStdString());
        }
        return out;
    }
    // Returns the ids of the checked rows in list order. On the way it holds each row to one rule:
    // the star prefix is there exactly when the box is checked, so a test that calls this also
    // tests that the two agree.
    std::vector<std::string> starred() const {
        std::vector<std::string> out;
        for (int i = 0; i < test::child<QListWidget>(*win, "list")->count(); ++i) {
            const QListWidgetItem* item = test::child<QListWidget>(*win, "list")->item(i);
            const bool checked = item->checkState() == Qt::Checked;
            EXPECT_EQ(checked, item->text().startsWith("★ ")) << item->text().toStdString();
            if (checked) out.push_back(item->data(Qt::UserRole).toString().toStdString());
        }
        return out;
    }
    // Gives the first row with this id, so with duplicate ids the later row can't be reached this
    // way. Fetch the row anew after each change of favourites: a refill can alter the rows, even
    // their number, as TwoThemesWithOneId shows.
    QListWidgetItem* row_of(const std::string& id) const {
        for (int i = 0; i < test::child<QListWidget>(*win, "list")->count(); ++i) {
            if (test::child<QListWidget>(*win, "list")
                    ->item(i)
                    ->data(Qt::UserRole)
                    .toString()
                    .toStdString() == id) {
                return test::child<QListWidget>(*win, "list")->item(i);
            }
        }
        ADD_FAILURE() << "no row " << id;
        return nullptr;
    }
    // Checks or unchecks a row as a click on its box does, then lets the
    // refill run.
    void set_favorite(const std::string& id, bool on) {
        row_of(id)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        test::process_events();
    }

    using Ids = std::vector<std::string>;
};

TEST_F(ThemeList, FavouritesComeFirstInTheOrderTheyWereMarked) {
    add_theme("a", 90, 160);
    add_theme("b", 90, 160);
    add_theme("c", 90, 160);
    // "x" has no script. It must neither make a row nor break the order of the others: b and a
    // come first as marked, then c as the remaining theme.
    settings.favorite_theme_ids = {"b", "x", "a"};
    MainWindow& w = open();

    EXPECT_EQ(row_ids(), (Ids{"b", "a", "c"}));
    EXPECT_EQ(starred(), (Ids{"b", "a"}));
    EXPECT_EQ(test::child<QListWidget>(w, "list")->item(0)->text(), "★ T_b");
    EXPECT_EQ(test::child<QListWidget>(w, "list")->item(2)->text(), "T_c");
    EXPECT_TRUE(
        test::child<QListWidget>(w, "list")->item(0)->toolTip().endsWith(i18n::tq("theme_fav_on")));
    EXPECT_TRUE(test::child<QListWidget>(w, "list")->item(2)->toolTip().contains("id=c"));
    // Opening the window already wrote the pruned list back, without "x" and with the order of the
    // rest kept.
    EXPECT_EQ(test::saved_settings().favorite_theme_ids, (Ids{"b", "a"}));

    set_favorite("a", false);
    // With a unmarked the favourites are just b, and the rest follow as a, c. The rows look the
    // same as before, so only the stars show the change.
    EXPECT_EQ(row_ids(), (Ids{"b", "a", "c"}));
    EXPECT_EQ(starred(), (Ids{"b"}));
    set_favorite("c", true);
    // A newly marked theme goes to the end of the favourites: b, c, and then a as the only one
    // unmarked.
    EXPECT_EQ(row_ids(), (Ids{"b", "c", "a"}));
    EXPECT_EQ(starred(), (Ids{"b", "c"}));
    set_favorite("a", true);
    set_favorite("c", false);
    // Marking a made the favourites b, c, a; unmarking c leaves b, a and drops c to the rest.
    EXPECT_EQ(row_ids(), (Ids{"b", "a", "c"}));
    EXPECT_EQ(test::saved_settings().favorite_theme_ids, (Ids{"b", "a"}));
}

TEST_F(ThemeList, AlwaysTenRowsTall) {
    // One count below ten and one above, to show that the height follows neither. The second pass
    // writes the ids 10t to 12t again and adds 13t to 21t, which makes 12 themes whether or not
    // the first three scripts are still there.
    for (const int count : {3, 12}) {
        SCOPED_TRACE(count);
        for (int i = 0; i < count; ++i) add_theme(std::to_string(10 + i) + "t", 90, 160);
        MainWindow& w = open();
        w.show();
        settle();
        const int row_h = test::child<QListWidget>(w, "list")->sizeHintForRow(0);
        ASSERT_GT(row_h, 0);
        // The frame counts twice, for the top and the bottom edge. With 3 rows the space below
        // stays empty and the scroll bar has no range; with 12 rows two don't fit, so its maximum
        // is above 0.
        EXPECT_EQ(test::child<QListWidget>(w, "list")->height(),
                  2 * test::child<QListWidget>(w, "list")->frameWidth() + 10 * row_h);
        EXPECT_EQ(test::child<QListWidget>(w, "list")->verticalScrollBar()->maximum() > 0,
                  count > 10);
        close();
    }
}

TEST_F(ThemeList, SlideshowModeOnlyMovesTheSelection) {
    struct Case {
        bool with_classic;
        std::string selected;
    };
    // The selected row is classic_portrait when that theme exists; without it the selection falls
    // to a, the one favourite that has a script.
    for (const auto& c : {Case{true, "classic_portrait"}, Case{false, "a"}}) {
        SCOPED_TRACE(c.selected);
        add_theme("a", 90, 160);
        add_theme("photo_slideshow_portrait", 90, 160);
        // The second case needs this script gone, and the first case wrote it.
        themes.remove("classic_portrait.py");
        if (c.with_classic) add_theme("classic_portrait", 90, 160);
        // Set again in each pass, as both windows work on the same settings object.
        settings.theme_id = "photo_slideshow_portrait";
        settings.style_theme_id = "";
        settings.favorite_theme_ids = {"x", "a"};
        MainWindow& w = open();
        // Nothing else is saved in slideshow mode: the pruning saves itself.
        EXPECT_EQ(test::saved_settings().favorite_theme_ids, (Ids{"a"}));

        ASSERT_NE(test::child<QListWidget>(w, "list")->currentItem(), nullptr);
        EXPECT_EQ(test::child<QListWidget>(w, "list")
                      ->currentItem()
                      ->data(Qt::UserRole)
                      .toString()
                      .toStdString(),
                  c.selected);
        // The selected row and the current theme differ here on purpose: selecting a row while
        // filling the list must not count as a pick, which would replace theme_id and fill
        // style_theme_id.
        EXPECT_EQ(MainWindowTestAccess::current(w)->id(), "photo_slideshow_portrait");
        EXPECT_EQ(settings.theme_id, "photo_slideshow_portrait");
        EXPECT_EQ(settings.style_theme_id, "");
        close();
    }
}

TEST_F(ThemeList, PickingAppliesThePreferredOrientation) {
    add_theme("a", 90, 160);
    add_theme("b", 90, 160, "    preferred_orientation = 270\n");
    MainWindow& w = open();
    // Makes sure that selecting b below is a real change of row; selecting the row that is already
    // current would send no signal.
    ASSERT_EQ(MainWindowTestAccess::current(w)->id(), "a");

    test::child<QListWidget>(w, "list")->setCurrentItem(row_of("b"));
    EXPECT_EQ(MainWindowTestAccess::current(w)->id(), "b");
    // The orientation comes from the script's preferred_orientation. The label still reads 90×160,
    // so the theme's size is shown as declared and not swapped for the turned display.
    EXPECT_TRUE(test::orient_radio(w, 270)->isChecked());
    EXPECT_TRUE(test::child<QLabel>(w, "res_label")->text().contains("90×160 · 270°"))
        << test::child<QLabel>(w, "res_label")->text().toStdString();
    const AppSettings saved = test::saved_settings();
    EXPECT_EQ(saved.orientation, 270);
    EXPECT_EQ(saved.theme_id, "b");
    EXPECT_EQ(saved.style_theme_id, "b");
}

// A theme author presses Rescan to learn whether the script loads now: the
// count and the load warning share the line, and a mended script clears it.
TEST_F(ThemeList, RescanReportsTheCountWithTheLoadWarning) {
    add_theme("a", 90, 160);
    themes.write("broken.py", "def broken(:\n");
    MainWindow& w = open();
    // An empty detail leaves just the fixed wording, which serves as the prefix to look for
    // whatever error text follows it.
    const QString warn = i18n::tq("theme_load_warn", {{"detail", ""}});
    EXPECT_TRUE(test::child<QLabel>(w, "status_label")->text().startsWith(warn))
        << test::child<QLabel>(w, "status_label")->text().toStdString();
    EXPECT_TRUE(test::child<QLabel>(w, "status_label")->text().contains("broken"));

    add_theme("b", 90, 160);
    // Both languages are tried because the line is put together from translated texts, and the
    // rescan must use the language set at that moment.
    for (const char* lang : {"zh_CN", "en_US"}) {
        SCOPED_TRACE(lang);
        i18n::set_language(lang);
        w.reload_themes();
        ASSERT_TRUE(test::wait_until([&] { return !w.themes_loading(); }));
        const std::string detail = theme_cache().last_errors().at(0);
        EXPECT_NE(detail.find("broken"), std::string::npos);
        // The count is 2, for a and b: a script that fails to load is reported in the detail but
        // not counted.
        EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(),
                  i18n::tq("rescanned_warn", {{"count", 2}, {"detail", detail}}));
        EXPECT_TRUE(test::child<QLabel>(w, "status_label")
                        ->text()
                        .startsWith(i18n::tq("rescanned", {{"count", 2}})));
    }
    EXPECT_EQ(row_ids(), (Ids{"a", "b"}));

    themes.remove("broken.py");
    w.reload_themes();
    ASSERT_TRUE(test::wait_until([&] { return !w.themes_loading(); }));
    EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(),
              i18n::tq("rescanned", {{"count", 2}}));
}

TEST_F(ThemeList, LanguageChangeKeepsRowsOrderAndChecks) {
    add_theme("a", 90, 160);
    add_theme("b", 90, 160);
    add_theme("c", 90, 160);
    settings.favorite_theme_ids = {"c"};
    MainWindow& w = open();
    // Proves that the tooltips start out in Chinese, so the English ones below must come from the
    // switch.
    ASSERT_TRUE(test::child<QListWidget>(w, "list")->item(1)->toolTip().contains("分辨率"));

    // No events are processed after this, so the rows and tooltips have to be renewed before the
    // call returns.
    test::child<QComboBox>(w, "lang_combo")->setCurrentIndex(1);
    EXPECT_EQ(row_ids(), (Ids{"c", "a", "b"}));
    EXPECT_EQ(starred(), (Ids{"c"}));
    EXPECT_TRUE(
        test::child<QListWidget>(w, "list")->item(0)->toolTip().endsWith("Marked as favorite"));
    EXPECT_TRUE(
        test::child<QListWidget>(w, "list")->item(1)->toolTip().contains("Resolution 90×160"));
}

TEST_F(ThemeList, TwoThemesWithOneId) {
    themes.write("x1.py", theme_script(theme_class("First", "dup", 90, 160)));
    themes.write("x2.py", theme_script(theme_class("Second", "dup", 90, 160)));
    MainWindow& w = open();
    ASSERT_EQ(test::child<QListWidget>(w, "list")->count(), 2);
    EXPECT_EQ(test::child<QListWidget>(w, "list")->item(0)->text(), "First");
    EXPECT_EQ(test::child<QListWidget>(w, "list")->item(1)->text(), "Second");

    // The refill selected the later row (the last match wins) and made its
    // object current; picking a row asks the cache by id, which gives the
    // first of the two.
    EXPECT_EQ(test::child<QListWidget>(w, "list")->currentRow(), 1);
    EXPECT_EQ(MainWindowTestAccess::current(w)->name(), "Second");
    // Row 1 is current at the start, so going to 0 and then to 1 changes the row both times and
    // each step is a real pick.
    for (const int row : {0, 1}) {
        test::child<QListWidget>(w, "list")->setCurrentRow(row);
        EXPECT_EQ(MainWindowTestAccess::current(w)->name(), "First") << "row " << row;
    }

    // row_of finds the upper row, "First", but a favourite is stored by id alone. The single entry
    // "dup" yields a single row, and the later theme, "Second", fills it.
    set_favorite("dup", true);
    ASSERT_EQ(test::child<QListWidget>(w, "list")->count(), 1);
    EXPECT_EQ(test::child<QListWidget>(w, "list")->item(0)->text(), "★ Second");
}

TEST_F(ThemeList, NoThemeScriptsAtAll) {
    // Must exist before open(), which brings up a message box when there are no themes; the box
    // would otherwise wait for a click.
    test::ModalCloser closer;
    MainWindow& w = open();
    EXPECT_EQ(closer.count(), 1);
    EXPECT_EQ(test::child<QListWidget>(w, "list")->count(), 0);
    EXPECT_EQ(test::child<QLabel>(w, "res_label")->text(), "分辨率：—");
    EXPECT_EQ(test::child<QLabel>(w, "slideshow_res_label")->text(), "分辨率：—");
    EXPECT_EQ(test::child<QLabel>(w, "desc_label")->text(), "无可用模板");

    w.reload_themes();
    ASSERT_TRUE(test::wait_until([&] { return !w.themes_loading(); }));
    EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(),
              i18n::tq("rescanned", {{"count", 0}}));

    // A theme dropped in afterwards is found by the next rescan.
    add_theme("late", 90, 160);
    w.reload_themes();
    ASSERT_TRUE(test::wait_until([&] { return !w.themes_loading(); }));
    EXPECT_EQ(test::child<QListWidget>(w, "list")->count(), 1);
    EXPECT_EQ(test::child<QLabel>(w, "status_label")->text(),
              i18n::tq("rescanned", {{"count", 1}}));
}

}  // namespace
}  // namespace lumetra
