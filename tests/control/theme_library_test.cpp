/*
 * Drives a real theme library through loads of scripts in a temporary folder and checks three
 * things: the kinds of load it reports, the ids left in the theme cache, and the errors kept.
 * Loads run while the test pumps events, so a test starts one, waits until the library is idle,
 * then compares. Where settling or a stuck script matters, a fake clock replaces real waiting.
 */
#include "app/control/theme_library.h"
#include "app/control/theme_folder_watch.h"

#include "control_support.h"
#include "fake_clock.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

using Load = ThemeLibrary::Load;
using test::cached_ids;
using test::theme_class;
using test::theme_script;

class ThemeLibraryTest : public test::LibraryTest {
protected:
    // The id also names the file and the Python class, so writing the same id again replaces that
    // script; `extra` is handed on to the class source.
    void add(const std::string& id, const std::string& extra = {}) {
        themes.write(QString::fromStdString(id) + ".py",
                     theme_script(theme_class("T_" + id, id, 90, 160, extra)));
    }
};

// A script that takes a moment to load keeps the first discovery running
// while the test asks for more.
constexpr const char* SLOW_IMPORT = "import time\ntime.sleep(0.3)\n";

TEST_F(ThemeLibraryTest, FirstLoadRunsTheWaitingStartOnce) {
    add("alpha");
    ThemeLibrary& lib = make();
    int started = 0;
    lib.when_ready([&] { ++started; });
    lib.when_ready([&] { started += 10; });  // replaces the first
    lib.start();
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(loads, std::vector<Load>{Load::First});
    // 10 rather than 11 shows that the first callback was discarded, not queued, and that the
    // second ran once.
    EXPECT_EQ(started, 10);
    EXPECT_TRUE(lib.ready());
    EXPECT_EQ(cached_ids(), std::vector<std::string>{"alpha"});
    lib.when_ready([&] { ++started; });  // ready already: at once
    EXPECT_EQ(started, 11);
}

TEST_F(ThemeLibraryTest, RescansWhileOneRunsAreOneMoreAfterIt) {
    // The sleep at the top of the script keeps the first load busy long enough for both rescans
    // and the new file to arrive during it.
    themes.write("slow.py", SLOW_IMPORT + theme_script(theme_class("Slow", "slow", 90, 160)));
    ThemeLibrary& lib = make();
    lib.start();
    ASSERT_TRUE(lib.loading());
    // False means that no load was started by this call; both requests merge into a single pending
    // rescan, hence two loads in total below.
    EXPECT_FALSE(lib.rescan());
    EXPECT_FALSE(lib.rescan());
    add("beta");  // written after the first discovery listed the folder
    ASSERT_TRUE(test::wait_until([&] { return loads.size() == 2 && !lib.loading(); }));
    EXPECT_EQ(loads, (std::vector<Load>{Load::First, Load::Rescan}));
    EXPECT_EQ(cached_ids(), (std::vector<std::string>{"beta", "slow"}));

    // Refused by the gate (a stream runs), a queued rescan is dropped.
    bool may = false;
    // The rescan is queued behind the refresh and the gate still refuses when that ends, so the
    // third load stays the last until `may` turns true.
    lib.set_rescan_gate([&] { return may; });
    lib.refresh();
    EXPECT_FALSE(lib.rescan());
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(loads.back(), Load::Refresh);
    EXPECT_EQ(loads.size(), 3u);
    may = true;
    EXPECT_TRUE(lib.rescan());
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(loads.back(), Load::Rescan);
}

TEST_F(ThemeLibraryTest, LiveReloadKeepsTheLastGoodObjectUntilARescan) {
    test::ScopedFakeClock fake_clock;
    add("alpha");
    add("beta");
    ThemeLibrary& lib = make(true);
    lib.start();
    ASSERT_TRUE(wait_idle());
    const ThemeHandle good = theme_cache().get_theme("alpha");
    ThemeFolderWatch* watch = lib.folder_watch();
    ASSERT_NE(watch, nullptr);

    // A half-saved file: the reload keeps alpha's object and says why.
    themes.write("alpha.py", "raise ValueError('half-saved')\n");
    // The notification is made by hand and the clock moved past the settle time, so the test does
    // not depend on when the system reports the write.
    watch->_note_change();
    fake_clock.clock.advance(ThemeFolderWatch::SETTLE_S + 0.1);
    ASSERT_TRUE(watch->poll());
    ASSERT_TRUE(test::wait_until([&] { return loads.size() == 2 && !lib.loading(); }));
    EXPECT_EQ(loads.back(), Load::Reload);
    EXPECT_EQ(cached_ids(), (std::vector<std::string>{"alpha", "beta"}));
    // Equal handles show that the cache still holds the object from before the failed save, not a
    // newly loaded one.
    EXPECT_TRUE(theme_cache().get_theme("alpha") == good);
    ASSERT_EQ(lib.kept_errors().count("alpha.py"), 1u);
    EXPECT_EQ(lib.kept_errors().at("alpha.py").first, "alpha.py:1");
    EXPECT_NE(lib.kept_errors().at("alpha.py").second.find("half-saved"), std::string::npos);

    // A rescan is a fresh look: the failing script costs its entry.
    EXPECT_TRUE(lib.rescan());
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(cached_ids(), std::vector<std::string>{"beta"});
    EXPECT_TRUE(lib.kept_errors().empty());
}

TEST_F(ThemeLibraryTest, AScriptStuckInCIsLeftBehindAndTheRestLoad) {
    test::ScopedFakeClock fake_clock;
    test::run_python(
        "import builtins, threading\n"
        "builtins.lumetra_release = threading.Event()\n");
    add("alpha");
    test::copy_theme_fixture(themes, "stuck_at_import.py");
    // Sorts after the stuck script, so finding it in the cache proves that the load went on past
    // the one left behind.
    add("zz_after");
    ThemeLibrary& lib = make();
    lib.start();
    ASSERT_TRUE(test::advance_until(
        fake_clock.clock,
        [&] {
            // The deadline is checked by hand as the fake clock moves on, and processing events
            // lets queued results reach the library in between.
            lib.watch_threads();
            QCoreApplication::processEvents();
            return !lib.loading();
        },
        0.1));
    EXPECT_EQ(cached_ids(), (std::vector<std::string>{"alpha", "zz_after"}));
    const auto errors = theme_cache().last_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "stuck_at_import.py: " + i18n::t("load_not_responding"));
    EXPECT_TRUE(lib.has_running_threads());  // the thread left behind

    // Setting the event lets the stuck import return. Its thread has to end before TearDown, which
    // waits for running threads and fails if one remains.
    test::run_python("import builtins\nbuiltins.lumetra_release.set()\n");
    ASSERT_TRUE(test::wait_until([&] { return !lib.has_running_threads(); }));
    // Its late result counts for nothing.
    EXPECT_EQ(cached_ids(), (std::vector<std::string>{"alpha", "zz_after"}));
    // Still a single entry: neither giving up on the script nor its late end counts as another
    // load.
    EXPECT_EQ(loads, std::vector<Load>{Load::First});
}

}  // namespace
}  // namespace lumetra
