// The display modes and the slideshow panel: switching both ways and the
// refusals, the folder, interval and play mode, and what reaches the album
// and the themes' hook, also while streaming.
#include "app/core/device/device_service.h"
#include "app/core/slideshow/slideshow.h"
#include "app/core/stream/stream_worker.h"
#include "app/core/text/i18n.h"
#include "app/ui/main_window.h"
#include "fake_clock.h"
#include "fake_sdk.h"
#include "gui_support.h"
#include "test_access.h"

#include <gtest/gtest.h>
#include <pybind11/stl.h>

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

namespace lumetra {
namespace {

using test::FakeSdk;
using test::ModalCloser;

// The id that the script in add_slideshow_theme declares. Put into settings.theme_id before open()
// it makes the window start in slideshow mode, and the tests expect it there again after a switch
// to that mode.
constexpr const char* SLIDESHOW = "photo_slideshow_portrait";

class Slideshow : public test::WindowTest {
protected:
    // A slideshow theme that shows the album's picture as it is.
    void add_slideshow_theme() {
        // Passes the album a black 90×160 picture as the fallback, and copy() gives the caller an
        // image of its own instead of the one the album handed out.
        themes.write("photo_slideshow_portrait.py", R"(
from PIL import Image
from app.core.slideshow import shared_album
from app.themes.base import Theme
class Photos(Theme):
    id = 'photo_slideshow_portrait'; name = 'Photos'; width = 90; height = 160
    def render(self, snap, now, t=0.0):
        return shared_album().frame((90, 160), Image.new('RGB', (90, 160))).image.copy()
)");
    }

    // Solid photos a.png, b.png, ... in `folder`, one colour each.
    static void write_photos(const QString& folder, const std::vector<QColor>& colours) {
        QDir().mkpath(folder);
        // The letter moves on after each save, so red, green and blue become a.png, b.png and
        // c.png, and the tests can tell a slide by its file name as well as by its colour.
        char name = 'a';
        for (const QColor& c : colours) {
            QImage img(40, 40, QImage::Format_RGB888);
            img.fill(c);
            // ASSERT returns from this helper alone: after a failed save the calling test goes on,
            // with the photos written so far.
            ASSERT_TRUE(img.save(folder + "/" + name++ + ".png"));
        }
    }

    // Asks for a frame just to learn which file it came from; the tiny size and the unfilled
    // fallback picture play no part. The call matters in itself: after the clock has moved past a
    // slide's time, the next request is what reports the new slide.
    static QString album_path() {
        return shared_album().frame(QSize(9, 16), QImage(9, 16, QImage::Format_RGB888)).path;
    }

    // isHidden() tells whether the widget itself was hidden, so it also works while the window is
    // not shown; isVisible() would then be false for both panels.
    bool showing_slideshow_panel() const {
        return !test::child<QGroupBox>(*win, "slideshow_group")->isHidden() &&
               test::child<QWidget>(*win, "theme_panel")->isHidden();
    }

    // The item's data, "themes" or "slideshow", stays the same in each language, unlike the text
    // the combo shows.
    QString mode_data() const {
        return test::child<QComboBox>(*win, "display_mode_combo")->currentData().toString();
    }
};

TEST_F(Slideshow, SavedSlideshowModeOpensInIt) {
    add_theme("classic_portrait", 90, 160);
    add_slideshow_theme();
    settings.theme_id = SLIDESHOW;
    for (const auto& [lang, text] :
         {std::pair{"zh_CN", "照片轮播"}, {"en_US", "Photo slideshow"}}) {
        // Set before open(), because each pass builds a new window and reads the combo's text
        // right after; close() at the end of the pass clears the way for the next language.
        settings.language = lang;
        MainWindow& w = open();
        EXPECT_EQ(test::child<QComboBox>(w, "display_mode_combo")->currentText(), text);
        EXPECT_EQ(mode_data(), "slideshow");
        EXPECT_TRUE(showing_slideshow_panel());
        EXPECT_EQ(MainWindowTestAccess::current(w)->id(), SLIDESHOW);
        EXPECT_EQ(test::child<QLabel>(w, "slideshow_res_label")->text(),
                  test::child<QLabel>(w, "res_label")->text());
        close();
    }
}

// theme_id follows the theme in use in both modes, while style_theme_id remembers where to return
// to. Going to the slideshow must therefore change the first and leave the second at "a".
TEST_F(Slideshow, ThereAndBackReturnsToTheStyleTheme) {
    add_theme("a", 90, 160, "    preferred_orientation = 90\n");
    add_theme("b", 90, 160);
    add_slideshow_theme();
    settings.theme_id = "a";
    settings.style_theme_id = "a";
    MainWindow& w = open();
    // 180 differs from the 90 that theme a prefers, so the two directions can be told apart: the
    // slideshow keeps 180, and the return to a sets 90 and saves it.
    test::orient_radio(w, 180)->setChecked(true);

    test::child<QComboBox>(w, "display_mode_combo")->setCurrentIndex(1);
    EXPECT_EQ(MainWindowTestAccess::current(w)->id(), SLIDESHOW);
    EXPECT_TRUE(showing_slideshow_panel());
    EXPECT_TRUE(test::orient_radio(w, 180)->isChecked());  // no preferred angle on this way
    AppSettings saved = test::saved_settings();
    EXPECT_EQ(saved.theme_id, SLIDESHOW);
    EXPECT_EQ(saved.style_theme_id, "a");

    add_theme("c", 90, 160);  // found by the discovery on the way back
    test::child<QComboBox>(w, "display_mode_combo")->setCurrentIndex(0);
    // Switching back starts a discovery in the background; until it ends, the list may still lack
    // c.
    ASSERT_TRUE(test::wait_until([&] { return !w.themes_loading(); }));
    EXPECT_EQ(MainWindowTestAccess::current(w)->id(), "a");
    EXPECT_FALSE(showing_slideshow_panel());
    EXPECT_TRUE(test::orient_radio(w, 90)->isChecked());
    // The three are a, b and the new c: the slideshow theme is loaded too but has no row in this
    // list.
    EXPECT_EQ(test::child<QListWidget>(w, "list")->count(), 3);
    EXPECT_EQ(test::child<QListWidget>(w, "list")->currentItem()->data(Qt::UserRole).toString(),
              "a");
    saved = test::saved_settings();
    EXPECT_EQ(saved.theme_id, "a");
    EXPECT_EQ(saved.orientation, 90);
}

TEST_F(Slideshow, WayBackFallsBackToTheFirstTheme) {
    add_theme("m", 90, 160);
    add_theme("n", 90, 160);
    add_slideshow_theme();
    settings.theme_id = SLIDESHOW;
    // No script has this id, so the return cannot find its theme and takes the first one, m. Both
    // settings are rewritten to m, so that the missing id does not come back at the next switch.
    settings.style_theme_id = "gone";
    MainWindow& w = open();
    test::child<QComboBox>(w, "display_mode_combo")->setCurrentIndex(0);
    EXPECT_EQ(MainWindowTestAccess::current(w)->id(), "m");
    EXPECT_EQ(settings.theme_id, "m");
    EXPECT_EQ(settings.style_theme_id, "m");
    EXPECT_EQ(mode_data(), "themes");
}

// Two cases where the cache's first-theme fallback would leave the mode and
// the current theme disagreeing: both switches are refused.
TEST_F(Slideshow, SwitchesThatWouldNotMatchTheThemeAreRefused) {
    add_theme("classic_portrait", 90, 160);
    MainWindow& w = open();
    ModalCloser closer;
    // Item 1 is the slideshow, whose theme does not exist here. The combo has already moved when
    // the refusal comes, so it has to be put back to "themes" for mode, settings and current theme
    // to agree.
    test::child<QComboBox>(w, "display_mode_combo")->setCurrentIndex(1);
    ASSERT_EQ(closer.count(), 1);
    EXPECT_EQ(closer.seen[0].title, "无法开始");
    EXPECT_EQ(closer.seen[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(closer.seen[0].text.contains(SLIDESHOW));
    EXPECT_EQ(mode_data(), "themes");
    EXPECT_EQ(settings.theme_id, "classic_portrait");
    EXPECT_EQ(MainWindowTestAccess::current(w)->id(), "classic_portrait");
    close();

    // The opposite case: with the slideshow theme as the sole one, there is no style theme to go
    // back to. This refusal appears in the status line, where the first one opened a warning.
    themes.remove("classic_portrait.py");
    add_slideshow_theme();
    settings.theme_id = SLIDESHOW;
    MainWindow& only = open();
    test::child<QComboBox>(only, "display_mode_combo")->setCurrentIndex(0);
    EXPECT_EQ(test::child<QLabel>(only, "status_label")->text(), "无可用模板");
    EXPECT_EQ(mode_data(), "slideshow");
    EXPECT_TRUE(showing_slideshow_panel());
    EXPECT_EQ(settings.theme_id, SLIDESHOW);
}

TEST_F(Slideshow, NoThemeAtAllRefusesBothWays) {
    // Stands before open() because opening without themes already shows a dialog. The count then
    // runs 1 for the first window, 2 for the refused switch, and 3 for the second window.
    ModalCloser closer;
    MainWindow& w = open();
    ASSERT_EQ(closer.count(), 1);
    test::child<QComboBox>(w, "display_mode_combo")->setCurrentIndex(1);
    ASSERT_EQ(closer.count(), 2);
    EXPECT_EQ(closer.seen[1].title, "无法开始");
    EXPECT_EQ(mode_data(), "themes");
    // The id the settings started with stays, although no theme has it: a refused switch writes
    // nothing over it.
    EXPECT_EQ(settings.theme_id, "classic_portrait");
    close();

    settings.theme_id = SLIDESHOW;
    MainWindow& back = open();
    ASSERT_EQ(closer.count(), 3);
    ASSERT_EQ(mode_data(), "slideshow");
    test::child<QComboBox>(back, "display_mode_combo")->setCurrentIndex(0);
    EXPECT_EQ(test::child<QLabel>(back, "status_label")->text(), "无可用模板");
    EXPECT_EQ(mode_data(), "slideshow");
    EXPECT_EQ(settings.theme_id, SLIDESHOW);
}

TEST_F(Slideshow, EveryControlWritesTheSettingsAtOnce) {
    add_theme("classic_portrait", 90, 160);
    const QString chosen = themes.root() + "/chosen";
    QDir().mkpath(chosen);
    MainWindow& w = open();

    // Each change is followed at once by a look at the saved settings, with no close or apply step
    // in between. stepUp() also fixes the step of the spin box at one second, from 42 to 43.
    test::child<QDoubleSpinBox>(w, "slideshow_interval_spin")->setValue(42);
    EXPECT_EQ(test::saved_settings().slideshow_interval_s, 42.0);
    test::child<QDoubleSpinBox>(w, "slideshow_interval_spin")->stepUp();
    EXPECT_EQ(test::saved_settings().slideshow_interval_s, 43.0);

    // Goes to 2 first and then to 1, because the combo signals only a real change of index and a
    // fresh window stands at 0, the sequential mode.
    test::child<QComboBox>(w, "slideshow_mode_combo")->setCurrentIndex(2);
    EXPECT_EQ(test::saved_settings().slideshow_mode, "single");
    test::child<QComboBox>(w, "slideshow_mode_combo")->setCurrentIndex(1);
    EXPECT_EQ(test::saved_settings().slideshow_mode, "shuffle");

    // The click below does not return while the dialog is open, so the folder has to be chosen
    // from this callback, which runs during the click.
    ModalCloser picker([&](QWidget* dialog) {
        auto* fd = qobject_cast<QFileDialog*>(dialog);
        if (!fd) return false;
        EXPECT_EQ(fd->windowTitle(), "选择图片文件夹");
        fd->setDirectory(chosen);
        // accept() is protected in QFileDialog but public in QDialog; being virtual, the call
        // through the base still runs the file dialog's own version.
        static_cast<QDialog*>(fd)->accept();  // QFileDialog hides it
        return true;
    });
    test::child<QPushButton>(w, "slideshow_browse_btn")->click();
    ASSERT_EQ(picker.count(), 1);
    // Compared as QDir and not as text, since the field shows native separators while the other
    // paths may use slashes.
    EXPECT_EQ(QDir(QString::fromStdString(test::saved_settings().slideshow_folder)), QDir(chosen));
    EXPECT_EQ(QDir(test::child<QLineEdit>(w, "slideshow_folder_edit")->text()), QDir(chosen));
    EXPECT_EQ(QDir(shared_album().folder()), QDir(chosen));

    test::child<QPushButton>(w, "slideshow_reset_btn")->click();
    EXPECT_EQ(test::saved_settings().slideshow_folder, "");
    EXPECT_EQ(test::child<QLineEdit>(w, "slideshow_folder_edit")->text(),
              QDir::toNativeSeparators(themes.photos()));
    EXPECT_EQ(QDir(shared_album().folder()), QDir(themes.photos()));
}

TEST_F(Slideshow, CancelledFolderDialogChangesNothing) {
    add_theme("classic_portrait", 90, 160);
    MainWindow& w = open();
    const QByteArray before = test::settings_file_bytes();
    ModalCloser closer;  // rejects the dialog
    test::child<QPushButton>(w, "slideshow_browse_btn")->click();
    ASSERT_EQ(closer.count(), 1);
    // Comparing the whole file catches a change to any setting, not just to the folder.
    EXPECT_EQ(test::settings_file_bytes(), before);
    EXPECT_EQ(test::child<QLineEdit>(w, "slideshow_folder_edit")->text(),
              QDir::toNativeSeparators(themes.photos()));
}

// Choosing the folder already shown saves it again, but the album neither
// rescans nor restarts its slide timer.
TEST_F(Slideshow, ChoosingTheFolderInUseKeepsSlideAndTimer) {
    test::ScopedFakeClock fake_clock;
    add_theme("classic_portrait", 90, 160);
    const QString folder = themes.root() + "/pics";
    write_photos(folder, {Qt::red, Qt::green, Qt::blue});
    settings.slideshow_folder = folder.toStdString();
    MainWindow& w = open();
    ASSERT_TRUE(album_path().endsWith("a.png"));
    SlideshowAlbumTestAccess::advance(shared_album());
    ASSERT_TRUE(album_path().endsWith("b.png"));

    // Slide b began at 0 s and the folder is chosen at 6 s. The later step of 4.5 s makes 10.5 s
    // since b began, past the ten-second interval, so c is due; a timer restarted by the choice
    // would stand at 4.5 s and still show b.
    fake_clock.clock.advance(6.0);
    ModalCloser picker([&](QWidget* dialog) {
        auto* fd = qobject_cast<QFileDialog*>(dialog);
        if (!fd) return false;
        fd->setDirectory(folder);
        static_cast<QDialog*>(fd)->accept();  // QFileDialog hides it
        return true;
    });
    // The folder itself stays the same, so it could not prove a save. The window saves this whole
    // settings object, and the changed interval in the file does prove it.
    settings.interval = 0.3;  // shows that the choice was saved
    test::child<QPushButton>(w, "slideshow_browse_btn")->click();
    ASSERT_EQ(picker.count(), 1);
    EXPECT_EQ(test::saved_settings().interval, 0.3);
    EXPECT_TRUE(album_path().endsWith("b.png"));
    // Ten seconds after b began, not after the choice, c is due.
    fake_clock.clock.advance(4.5);
    EXPECT_TRUE(album_path().endsWith("c.png"));
}

// The hook of a style theme that has one gets every push, in either mode.
TEST_F(Slideshow, PushInStyleModeReachesTheThemesHook) {
    // A list in builtins is a place that both the theme script and the test can reach, without the
    // test having to find the module the script was loaded as.
    test::run_python("import builtins\nbuiltins.lumetra_pushed = []\n");
    add_theme(
        "classic_portrait", 90, 160,
        "    def apply_slideshow_settings(self, s):\n"
        "        import builtins\n"
        "        builtins.lumetra_pushed.append((s.slideshow_interval_s, s.slideshow_mode))\n");
    MainWindow& w = open();
    const auto pushed = [] {
        // The hooks append from another thread, so the list may be read only with Python's lock
        // held; the cast copies it into C++ values before the lock is released.
        pybind11::gil_scoped_acquire gil;
        return pybind11::eval("__import__('builtins').lumetra_pushed")
            .cast<std::vector<std::pair<double, std::string>>>();
    };
    // The hooks run on a thread of their own, in the order of the pushes.
    ASSERT_TRUE(test::wait_until([&] { return !w.hooks_busy(); }));
    ASSERT_FALSE(pushed().empty());  // once the themes are there

    test::child<QDoubleSpinBox>(w, "slideshow_interval_spin")->setValue(7);
    test::child<QComboBox>(w, "slideshow_mode_combo")->setCurrentIndex(2);
    ASSERT_TRUE(test::wait_until([&] { return !w.hooks_busy(); }));
    const auto seen = pushed();
    // One push or more from opening plus the two changes here. How many opening makes is left
    // free, so the pairs are checked from the end: first 7 s with the old mode, then 7 s with
    // "single".
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[seen.size() - 2], (std::pair<double, std::string>{7.0, "sequential"}));
    EXPECT_EQ(seen.back(), (std::pair<double, std::string>{7.0, "single"}));
}

class SlideshowStreaming : public Slideshow {
protected:
    MainWindow& open_streaming() { return open_on_fake_sdk(); }
    // The colour in the middle of the last picture the display received.
    QColor sent_colour() const {
        // Before the first picture arrives the result is an invalid colour, whose channels read 0;
        // it matches none of the red, green and blue photos, so frames_show keeps waiting.
        const QImage img = fake->last_picture();
        return img.isNull() ? QColor() : img.pixelColor(img.width() / 2, img.height() / 2);
    }
    bool frames_show(QColor c) {
        const auto close_to = [](QColor a, QColor b) {
            // Each channel may be off by up to 7: against 255, 248 passes and 247 does not.
            return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 &&
                   std::abs(a.blue() - b.blue()) < 8;
        };
        return test::wait_until([&] { return close_to(sent_colour(), c); });
    }

    // As a member it is in place before the test body opens the window, and it stays until after
    // TearDown, so a stream never outlives it within the test body.
    test::ScopedFakeClock fake_clock;
};

// The panel stays usable while streaming; a new play mode reaches the
// running stream through the album and restarts it at the first slide.
TEST_F(SlideshowStreaming, PlayModeChangeRestartsTheRunningSlideshow) {
    add_theme("classic_portrait", 90, 160);
    add_slideshow_theme();
    const QString folder = themes.root() + "/pics";
    write_photos(folder, {Qt::red, Qt::green, Qt::blue});
    settings.theme_id = SLIDESHOW;
    settings.slideshow_folder = folder.toStdString();
    settings.slideshow_interval_s = 1.0;
    MainWindow& w = open_streaming();

    w.start_stream();
    ASSERT_TRUE(frames_show(Qt::red));
    ASSERT_TRUE(frames_show(Qt::green));
    EXPECT_TRUE(test::child<QComboBox>(w, "slideshow_mode_combo")->isEnabled());
    EXPECT_FALSE(test::child<QComboBox>(w, "display_mode_combo")->isEnabled());

    test::child<QComboBox>(w, "slideshow_mode_combo")->setCurrentIndex(2);  // single
    EXPECT_EQ(test::saved_settings().slideshow_mode, "single");
    // Waits instead of looking once, since a picture of the former slide may still be the last one
    // the display received.
    ASSERT_TRUE(frames_show(Qt::red));
    // Single keeps the first slide however long it runs.
    const long long at = fake->sent_count();
    // At least 31 further pictures: with 12 sent so far, it waits for the 43rd.
    ASSERT_TRUE(test::wait_until([&] { return fake->sent_count() > at + 30; }));
    EXPECT_TRUE(frames_show(Qt::red));
}

// An application folder that cannot hold a photos folder (a read-only
// install): style themes stream all the same, and only the slideshow, which
// needs the folder, says why it cannot start.
TEST_F(SlideshowStreaming, WithoutAPhotosFolderOnlyTheSlideshowIsRefused) {
    add_theme("classic_portrait", 90, 160);
    add_slideshow_theme();
    // A plain file takes the place of the parent directory, so creating "photos" below it fails
    // whatever rights the user running the test has. The path must be set before the window opens,
    // because that is when the folder is made.
    QFile blocker(themes.root() + "/app");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    set_default_photos_dir(blocker.fileName() + "/photos");
    MainWindow& w = open_streaming();
    EXPECT_FALSE(test::child<QLabel>(w, "status_label")->text().contains("photos"))
        << test::child<QLabel>(w, "status_label")->text().toStdString();

    w.start_stream();
    ASSERT_NE(MainWindowTestAccess::worker(w), nullptr);
    EXPECT_TRUE(test::wait_until([&] { return fake->sent_count() >= 2; }));
    w.stop_stream();
    // The display mode combo is disabled during a stream, so the switch below waits for the
    // stream's end.
    ASSERT_TRUE(test::wait_stream_end(w));

    test::child<QComboBox>(w, "display_mode_combo")->setCurrentIndex(1);
    // The switch itself goes through; what is missing is the folder, and the status line says so.
    ASSERT_EQ(settings.theme_id, SLIDESHOW);
    EXPECT_TRUE(
        test::child<QLabel>(w, "status_label")->text().contains("Cannot create the photos folder"))
        << test::child<QLabel>(w, "status_label")->text().toStdString();
}

// The folder and its note are there once the window is, in either display
// mode: where a user looks for where photos go.
TEST_F(Slideshow, PhotosFolderIsMadeWithTheWindow) {
    add_theme("classic_portrait", 90, 160);
    add_slideshow_theme();
    // Opens with a style theme and asks the album for no picture, so the README can come only from
    // opening the window.
    open();
    EXPECT_EQ(settings.theme_id, "classic_portrait");
    EXPECT_TRUE(QFile::exists(themes.photos() + "/README.txt"));
}

}  // namespace
}  // namespace lumetra
