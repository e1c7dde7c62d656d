// Live reload: the window watches its themes folder, loads a settled change
// on the discovery thread, and the list, the preview and a running stream
// follow it by theme id.
#include "app/control/theme_folder_watch.h"
#include "app/core/settings/settings.h"
#include "app/core/stream/stream_worker.h"
#include "app/core/text/i18n.h"
#include "app/ui/main_window.h"
#include "app/ui/preview_pane.h"
#include "fake_clock.h"
#include "gui_support.h"

#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include <filesystem>

namespace lumetra {
namespace {

using test::theme_class;
using test::theme_script;

// A script of one theme of 90 x 160 that fills its frame with `colour` and
// counts its runs in the interpreter (builtins.loads_<id>).
std::string counted_theme(const std::string& id, const std::string& name,
                          const std::string& colour) {
    return "import builtins\n"
           "builtins.loads_" +
           id + " = getattr(builtins, 'loads_" + id +
           "', 0) + 1\n"
           "from PIL import Image\nfrom app.themes.base import Theme\n"
           "class T(Theme):\n    id = '" +
           id + "'\n    name = '" + name +
           "'\n    width = 90\n    height = 160\n"
           "    def render(self, snap, now, t=0.0):\n"
           "        return Image.new('RGB', (90, 160), " +
           colour + ")\n";
}

class LiveReload : public test::WindowTest {
protected:
    LiveReload() { watch_themes = true; }

    // Saved as editors save: a temporary file renamed over the script, so
    // that a discovery running meanwhile reads one whole version or the
    // other.
    void save(const std::string& file, const std::string& text) {
        const std::filesystem::path folder = themes.themes().toStdString();
        themes.write(QString::fromStdString("." + file + ".tmp"), text);
        std::filesystem::rename(folder / ("." + file + ".tmp"), folder / file);
    }
    void write_theme(const std::string& id, const std::string& name, const std::string& colour) {
        save(id + ".py", counted_theme(id, name, colour));
    }

    static int loads(const std::string& id) {
        pybind11::gil_scoped_acquire gil;
        return pybind11::module_::import("builtins")
            .attr("__dict__")
            .attr("get")("loads_" + id, 0)
            .cast<int>();
    }

    // What the watch does once the folder has been quiet long enough, then
    // the discovery it started (if the watch had not already) to its end.
    void settle_change() {
        ThemeFolderWatch* watch = MainWindowTestAccess::folder_watch(*win);
        ASSERT_NE(watch, nullptr);
        watch->_note_change();
        fake_clock.clock.advance(ThemeFolderWatch::SETTLE_S + 0.01);
        watch->poll();
        ASSERT_TRUE(test::wait_until([&] { return !win->themes_loading(); }));
        test::process_events();
    }

    QString status() const { return test::child<QLabel>(*win, "status_label")->text(); }
    QListWidget* list() const { return test::child<QListWidget>(*win, "list"); }
    std::vector<QString> rows() const {
        std::vector<QString> out;
        for (int i = 0; i < list()->count(); ++i) out.push_back(list()->item(i)->text());
        return out;
    }
    // The picture the pane holds: the window is not shown, so its label
    // gets no scaled copy.
    QColor preview_colour() const {
        const QImage image = test::child<PreviewPane>(*win, "preview")->source();
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    }
    QColor sent_colour() const {
        const QImage image = fake->last_picture();
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
    }
    bool frames_show(const QColor& colour) {
        return test::wait_until([&] { return sent_colour() == colour; });
    }

    test::ScopedFakeClock fake_clock;
};

// An editor's save is loaded once; the list shows the new object in the
// same place with its star, the selection stays, and the preview draws it.
// A change while a discovery runs is loaded by one more after it.
TEST_F(LiveReload, ASaveIsLoadedOnceAndTheListAndPreviewFollow) {
    write_theme("a", "Alpha", "(0, 0, 255)");
    write_theme("b", "Beta", "(0, 255, 0)");
    settings.theme_id = "a";
    settings.favorite_theme_ids = {"b"};
    MainWindow& w = open();
    settle();
    ASSERT_EQ(rows(), (std::vector<QString>{"★ Beta", "Alpha"}));
    ASSERT_TRUE(test::wait_until([&] { return preview_colour() == QColor(0, 0, 255); }));
    const int before = loads("a");

    write_theme("a", "Alpha two", "(255, 0, 0)");
    settle_change();
    EXPECT_EQ(loads("a"), before + 1);
    EXPECT_EQ(rows(), (std::vector<QString>{"★ Beta", "Alpha two"}));
    EXPECT_EQ(list()->currentRow(), 1);
    EXPECT_EQ(MainWindowTestAccess::current(w)->name(), "Alpha two");
    EXPECT_EQ(status(), i18n::tq("reloaded", {{"count", 2}}));
    EXPECT_TRUE(test::wait_until([&] { return preview_colour() == QColor(255, 0, 0); }));
    // Later notices of the same save change nothing.
    settle_change();
    EXPECT_EQ(loads("a"), before + 1);

    // Two saves while one reload runs: one more reload, after it.
    write_theme("a", "Alpha three", "(255, 255, 0)");
    ThemeFolderWatch* watch = MainWindowTestAccess::folder_watch(w);
    watch->_note_change();
    fake_clock.clock.advance(ThemeFolderWatch::SETTLE_S + 0.01);
    ASSERT_TRUE(watch->poll());
    ASSERT_TRUE(w.themes_loading());
    write_theme("a", "Alpha four", "(0, 255, 255)");
    watch->_note_change();
    fake_clock.clock.advance(ThemeFolderWatch::SETTLE_S + 0.01);
    ASSERT_TRUE(watch->poll());
    write_theme("a", "Alpha five!", "(255, 0, 255)");
    watch->_note_change();
    fake_clock.clock.advance(ThemeFolderWatch::SETTLE_S + 0.01);
    ASSERT_TRUE(watch->poll());
    ASSERT_TRUE(test::wait_until([&] { return !w.themes_loading(); }));
    EXPECT_EQ(loads("a"), before + 3);
    EXPECT_EQ(MainWindowTestAccess::current(w)->name(), "Alpha five!");

    // Rescan pressed while a reload runs is not lost either: it follows.
    write_theme("a", "Alpha six", "(255, 255, 255)");
    watch->_note_change();
    fake_clock.clock.advance(ThemeFolderWatch::SETTLE_S + 0.01);
    ASSERT_TRUE(watch->poll());
    w.reload_themes();
    ASSERT_TRUE(test::wait_until([&] { return !w.themes_loading(); }));
    EXPECT_EQ(loads("a"), before + 5);
    EXPECT_EQ(status(), i18n::tq("rescanned", {{"count", 2}}));
}

// Saves while streaming: the stream draws the new object from its next
// frames without a stop; a save that fails keeps the last good object
// streaming, listed and previewed, and the status line names the place.
TEST_F(LiveReload, SavesWhileStreamingSwitchOrKeepTheObjectWithoutAStop) {
    write_theme("classic_portrait", "Classic", "(0, 0, 255)");
    MainWindow& w = open_on_fake_sdk();
    settle();
    test::ModalCloser closer;
    w.start_stream();
    ASSERT_TRUE(frames_show(QColor(0, 0, 255)));
    StreamWorker* worker = MainWindowTestAccess::worker(w);
    std::vector<QString> statuses;
    QObject::connect(worker, &StreamWorker::status, &w,
                     [&](const QString& text) { statuses.push_back(text); });

    write_theme("classic_portrait", "Classic two", "(255, 0, 0)");
    settle_change();
    const long long at_swap = worker->stats().frames;
    ASSERT_TRUE(frames_show(QColor(255, 0, 0)));
    EXPECT_TRUE(test::wait_until([&] { return worker->stats().frames > at_swap; }));
    EXPECT_EQ(MainWindowTestAccess::current(w)->name(), "Classic two");
    const ThemeHandle good = *MainWindowTestAccess::current(w);

    // Fails in its fourth line.
    save("classic_portrait.py",
         "from PIL import Image\nfrom app.themes.base import Theme\n"
         "\nraise ValueError('half-saved')\n");
    settle_change();
    EXPECT_TRUE(status().contains(
        i18n::tq("reload_kept", {{"where", "classic_portrait.py:4"}, {"msg", "half-saved"}})))
        << status().toStdString();
    EXPECT_TRUE(*MainWindowTestAccess::current(w) == good);
    EXPECT_EQ(rows(), (std::vector<QString>{"Classic two"}));
    const long long sent = fake->sent_count();
    ASSERT_TRUE(test::wait_until([&] { return fake->sent_count() > sent + 20; }));
    EXPECT_EQ(sent_colour(), QColor(255, 0, 0));
    // The progress lines keep saying so while the old version streams.
    ASSERT_TRUE(test::wait_until([&] { return status().contains("frames="); }));
    EXPECT_TRUE(status().contains("classic_portrait.py:4"));

    // Mended: the new object streams and the note goes.
    write_theme("classic_portrait", "Classic three", "(0, 255, 0)");
    settle_change();
    ASSERT_TRUE(frames_show(QColor(0, 255, 0)));
    ASSERT_TRUE(test::wait_until([&] { return status().contains("frames="); }));
    EXPECT_FALSE(status().contains("classic_portrait.py"));

    // One run all along: the same worker, one SDK start, one wait for the
    // display, no stop.
    EXPECT_EQ(MainWindowTestAccess::worker(w), worker);
    EXPECT_TRUE(w.is_streaming());
    EXPECT_EQ(fake->calls("start"), 1);
    EXPECT_TRUE(statuses.empty()) << statuses.front().toStdString();
    EXPECT_EQ(closer.count(), 0);
}

// A removed current theme gives way to the theme start-up picks for a
// missing id (the first in discovery order, not the starred first row),
// in the list and in the running stream; a favourite whose script is gone
// for a while keeps its star for when it is back; with no theme left the
// stream stops and says why.
TEST_F(LiveReload, RemovedCurrentThemeFallsBackAsAtStartUp) {
    write_theme("alpha", "Alpha", "(255, 0, 0)");
    write_theme("beta", "Beta", "(0, 255, 0)");
    write_theme("gamma", "Gamma", "(0, 0, 255)");
    settings.theme_id = "beta";
    settings.favorite_theme_ids = {"gamma"};
    MainWindow& w = open_on_fake_sdk();
    settle();
    test::ModalCloser closer;
    w.start_stream();
    ASSERT_TRUE(frames_show(QColor(0, 255, 0)));
    StreamWorker* worker = MainWindowTestAccess::worker(w);

    themes.remove("beta.py");
    settle_change();
    EXPECT_EQ(MainWindowTestAccess::current(w)->id(), "alpha");
    EXPECT_EQ(test::saved_settings().theme_id, "alpha");
    EXPECT_EQ(rows(), (std::vector<QString>{"★ Gamma", "Alpha"}));
    EXPECT_EQ(list()->currentRow(), 1);
    ASSERT_TRUE(frames_show(QColor(255, 0, 0)));
    EXPECT_EQ(MainWindowTestAccess::worker(w), worker);

    themes.remove("gamma.py");
    settle_change();
    EXPECT_EQ(rows(), (std::vector<QString>{"Alpha"}));
    EXPECT_EQ(test::saved_settings().favorite_theme_ids, (std::vector<std::string>{"gamma"}));
    write_theme("gamma", "Gamma", "(0, 0, 255)");
    settle_change();
    EXPECT_EQ(rows(), (std::vector<QString>{"★ Gamma", "Alpha"}));
    EXPECT_EQ(MainWindowTestAccess::current(w)->id(), "alpha");
    EXPECT_TRUE(w.is_streaming());
    EXPECT_EQ(fake->calls("start"), 1);

    themes.remove("alpha.py");
    themes.remove("gamma.py");
    settle_change();
    ASSERT_TRUE(test::wait_stream_end(w));
    EXPECT_FALSE(MainWindowTestAccess::current(w).has_value());
    EXPECT_EQ(status(), i18n::tq("reload_no_theme"));
    EXPECT_EQ(list()->count(), 0);
    EXPECT_TRUE(test::child<QPushButton>(w, "start_btn")->isEnabled());
    EXPECT_EQ(closer.count(), 0);
}

// A running slideshow is left as it is: a saved style theme changes neither
// the mode nor the stream's pictures, and a removed slideshow script leaves
// the version already loaded drawing until the stream ends.
TEST_F(LiveReload, ARunningSlideshowIsNotDisturbed) {
    write_theme("classic_portrait", "Classic", "(0, 0, 255)");
    save("photo_slideshow_portrait.py", R"(
from PIL import Image
from app.core.slideshow import shared_album
from app.themes.base import Theme
class Photos(Theme):
    id = 'photo_slideshow_portrait'; name = 'Photos'; width = 90; height = 160
    def render(self, snap, now, t=0.0):
        return shared_album().frame((90, 160), Image.new('RGB', (90, 160))).image.copy()
)");
    const QString photos = themes.root() + "/pics";
    QDir().mkpath(photos);
    QImage photo(40, 40, QImage::Format_RGB888);
    photo.fill(QColor(255, 0, 0));
    ASSERT_TRUE(photo.save(photos + "/a.png"));
    settings.theme_id = SLIDESHOW_THEME_ID;
    settings.slideshow_folder = photos.toStdString();
    settings.slideshow_mode = "single";
    MainWindow& w = open_on_fake_sdk();
    settle();
    test::ModalCloser closer;
    w.start_stream();
    ASSERT_TRUE(frames_show(QColor(255, 0, 0)));
    StreamWorker* worker = MainWindowTestAccess::worker(w);

    write_theme("classic_portrait", "Classic two", "(0, 255, 0)");
    settle_change();
    EXPECT_EQ(rows(), (std::vector<QString>{"Classic two"}));
    EXPECT_EQ(MainWindowTestAccess::current(w)->id(), SLIDESHOW_THEME_ID);
    EXPECT_EQ(settings.theme_id, SLIDESHOW_THEME_ID);  // the window's record
    const long long sent = fake->sent_count();
    ASSERT_TRUE(test::wait_until([&] { return fake->sent_count() > sent + 20; }));
    EXPECT_EQ(sent_colour(), QColor(255, 0, 0));

    themes.remove("photo_slideshow_portrait.py");
    settle_change();
    // Said again by every progress line while it lasts.
    EXPECT_TRUE(status().contains(i18n::tq("reload_slideshow_gone"))) << status().toStdString();
    EXPECT_EQ(MainWindowTestAccess::current(w)->id(), SLIDESHOW_THEME_ID);
    const long long later = fake->sent_count();
    ASSERT_TRUE(test::wait_until([&] { return fake->sent_count() > later + 20; }));
    EXPECT_EQ(sent_colour(), QColor(255, 0, 0));
    EXPECT_TRUE(status().contains(i18n::tq("reload_slideshow_gone")));
    EXPECT_EQ(MainWindowTestAccess::worker(w), worker);
    EXPECT_TRUE(w.is_streaming());
    EXPECT_EQ(fake->calls("start"), 1);
    EXPECT_EQ(closer.count(), 0);
}

}  // namespace
}  // namespace lumetra
