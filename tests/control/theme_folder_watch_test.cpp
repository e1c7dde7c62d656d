#include "app/control/theme_folder_watch.h"

#include "fake_clock.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace lumetra {
namespace {

void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class ThemeFolderWatchTest : public ::testing::Test {
protected:
    test::ScopedFakeClock fake;
    test::TempDir dir;

    // One notification of the file system watcher, then `seconds` of quiet.
    void change_then_wait(ThemeFolderWatch& watch, double seconds) {
        watch._note_change();
        fake.clock.advance(seconds);
    }
};

// An editor's save: a temporary file, renamed over the script, with the
// watcher reporting each step; it settles into one change.
TEST_F(ThemeFolderWatchTest, ASaveByRenameIsOneChangeOnceTheFolderIsQuiet) {
    write(dir.path() / "a.py", "x = 1\n");
    ThemeFolderWatch watch(QString::fromStdString(dir.path().string()));
    int changed = 0;
    QObject::connect(&watch, &ThemeFolderWatch::scripts_changed, [&changed] { ++changed; });

    write(dir.path() / ".a.py.swp", "x = 22\n");
    change_then_wait(watch, 0.1);
    EXPECT_FALSE(watch.poll());
    std::filesystem::rename(dir.path() / ".a.py.swp", dir.path() / "a.py");
    change_then_wait(watch, 0.2);
    EXPECT_FALSE(watch.poll());  // 0.2 s since the last step: not settled yet
    change_then_wait(watch, 0.1);
    EXPECT_FALSE(watch.poll());
    fake.clock.advance(ThemeFolderWatch::SETTLE_S);
    EXPECT_TRUE(watch.poll());
    EXPECT_FALSE(watch.poll());
    EXPECT_EQ(changed, 1);
}

// Adding, renaming and removing scripts count; files that are not scripts
// and notifications that changed nothing do not.
TEST_F(ThemeFolderWatchTest, OnlyChangesToScriptsAreReported) {
    write(dir.path() / "a.py", "x = 1\n");
    ThemeFolderWatch watch(QString::fromStdString(dir.path().string()));
    int changed = 0;
    QObject::connect(&watch, &ThemeFolderWatch::scripts_changed, [&changed] { ++changed; });
    const double settled = ThemeFolderWatch::SETTLE_S + 0.01;

    change_then_wait(watch, settled);
    EXPECT_FALSE(watch.poll());
    write(dir.path() / "notes.txt", "hello\n");
    change_then_wait(watch, settled);
    EXPECT_FALSE(watch.poll());
    EXPECT_EQ(changed, 0);

    write(dir.path() / "b.py", "y = 2\n");
    change_then_wait(watch, settled);
    EXPECT_TRUE(watch.poll());
    std::filesystem::rename(dir.path() / "b.py", dir.path() / "c.py");
    change_then_wait(watch, settled);
    EXPECT_TRUE(watch.poll());
    std::filesystem::remove(dir.path() / "a.py");
    change_then_wait(watch, settled);
    EXPECT_TRUE(watch.poll());
    EXPECT_EQ(changed, 3);
}

// The shipped folder and the user's are watched as one: a script saved in
// either counts, and a second folder made after the watch began is watched
// from the first change after that.
TEST_F(ThemeFolderWatchTest, ChangesInEitherFolderCount) {
    const auto shipped = dir.path() / "shipped";
    const auto user = dir.path() / "user";
    std::filesystem::create_directories(shipped);
    write(shipped / "a.py", "x = 1\n");
    ThemeFolderWatch watch(QStringList{QString::fromStdString(shipped.string()),
                                       QString::fromStdString(user.string())});
    int changed = 0;
    QObject::connect(&watch, &ThemeFolderWatch::scripts_changed, [&changed] { ++changed; });
    const double settled = ThemeFolderWatch::SETTLE_S + 0.01;

    std::filesystem::create_directories(user);
    write(user / "a.py", "x = 2\n");  // the same name as the shipped one
    change_then_wait(watch, settled);
    EXPECT_TRUE(watch.poll());
    write(shipped / "a.py", "x = 11\n");
    change_then_wait(watch, settled);
    EXPECT_TRUE(watch.poll());
    std::filesystem::remove(user / "a.py");
    change_then_wait(watch, settled);
    EXPECT_TRUE(watch.poll());
    EXPECT_EQ(changed, 3);
    EXPECT_TRUE(watch.folders().contains(QString::fromStdString(user.string())));
}

}  // namespace
}  // namespace lumetra
