/*
 * Checks how the application settings travel between memory and one JSON file. The tests that
 * touch the file first create a ScopedHome, which puts the settings path under a folder of their
 * own, then place or save a file there and compare the result of AppSettings::load() or the bytes
 * on disk. They cover the exact default text, a full round trip, the repair of odd values, damaged
 * input and failed writes. The last test calls the two slideshow normalizers directly and needs no
 * file. The two failure tests near the end use POSIX limits, signals and fork, so they change
 * process-wide state and put it back.
 */
#include "app/settings.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumetra {
namespace {

using test::ScopedHome;

// A failed open is recorded but does not stop the caller, which then gets an empty array.
QByteArray read_all(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
    return f.readAll();
}

// Replaces the whole content and creates no parent folders, so the folder must exist before the
// call. The ASSERT macros leave only this helper, and the calling test goes on after a failure.
// The bytes are flushed when `f` is destroyed on return.
void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// The comparison is byte for byte, so member order, the two-space indent, the fraction in 10.0 and
// the lack of a final newline all count. A new or reordered setting changes this text and the size
// checked below.
constexpr const char* DEFAULT_FILE =
    "{\n"
    "  \"theme_id\": \"classic_portrait\",\n"
    "  \"language\": \"zh_CN\",\n"
    "  \"favorite_theme_ids\": [],\n"
    "  \"autostart\": true,\n"
    "  \"auto_run\": true,\n"
    "  \"live_preview\": false,\n"
    "  \"orientation\": 0,\n"
    "  \"encode_jpeg\": null,\n"
    "  \"interval\": 0.1,\n"
    "  \"start_minimized\": false,\n"
    "  \"slideshow_folder\": \"\",\n"
    "  \"slideshow_interval_s\": 10.0,\n"
    "  \"slideshow_mode\": \"sequential\",\n"
    "  \"style_theme_id\": \"classic_portrait\"\n"
    "}";

TEST(Settings, MissingFileIsWrittenWithExactDefaultBytes) {
    ScopedHome home;
    // With no file present, load() both returns the defaults and creates the file that is read
    // back below.
    const AppSettings s = AppSettings::load();
    EXPECT_EQ(s, AppSettings{});
    const QString path = home.path() + "/AppData/Roaming/Lumetra/settings.json";
    EXPECT_EQ(AppSettings::_settings_path(), path);
    const QByteArray bytes = read_all(path);
    EXPECT_EQ(bytes.size(), 375);
    EXPECT_EQ(bytes.toStdString(), DEFAULT_FILE);
}

TEST(Settings, SaveThenLoadKeepsEveryField) {
    ScopedHome home;
    // Each field gets a value that differs from its default, so a member forgotten by either
    // save() or load() breaks the comparison. A new field needs a non-default value here too.
    AppSettings s;
    s.theme_id = "neon";
    s.language = "en_US";
    s.favorite_theme_ids = {"b", "a"};
    s.autostart = false;
    s.auto_run = false;
    s.live_preview = true;
    s.orientation = 270;
    s.encode_jpeg = false;
    s.interval = 0.25;
    s.start_minimized = true;
    s.slideshow_folder = "D:\\照片\\夏天";
    s.slideshow_interval_s = 42.5;
    s.slideshow_mode = "shuffle";
    s.style_theme_id = "neon";
    s.save();
    EXPECT_EQ(AppSettings::load(), s);

    const std::string text = read_all(AppSettings::_settings_path()).toStdString();
    // Non-ASCII as is, backslashes doubled, a non-empty list one id a line.
    EXPECT_NE(text.find("\"slideshow_folder\": \"D:\\\\照片\\\\夏天\","), std::string::npos);
    // The ids keep the order given, "b" before "a", so a save that sorted them would fail.
    EXPECT_NE(text.find("\"favorite_theme_ids\": [\n    \"b\",\n    \"a\"\n  ],"),
              std::string::npos);
    EXPECT_NE(text.find("\"encode_jpeg\": false,"), std::string::npos);
}

// One row of the table below. `name` becomes part of the gtest name, so it must be unique and hold
// only letters, digits and underscores.
struct LoadCase {
    const char* name;
    const char* json;
    std::function<void(const AppSettings&)> check;
};

class SettingsLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(SettingsLoad, Normalizes) {
    ScopedHome home;
    write_all(AppSettings::_settings_path(), GetParam().json);
    GetParam().check(AppSettings::load());
}

// Repair works member by member: a bad value is converted, clamped or replaced without rejecting
// the rest of the file. For example, orientation "270" as text becomes 270 while 45 becomes 0, and
// a slideshow interval of 0.5 rises to 1.0 while 99999 drops to 3600.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoad,
    ::testing::Values(
        LoadCase{"favorites_drop_falsy", R"({"favorite_theme_ids": ["a", "", null, 3, 0, false, 2.5]})",
                 [](const AppSettings& s) {
                     // Empty text, null, 0 and false are dropped; the numbers 3 and 2.5 survive as
                     // text, in their original order.
                     EXPECT_EQ(s.favorite_theme_ids, (std::vector<std::string>{"a", "3", "2.5"}));
                 }},
        LoadCase{"favorites_not_a_list", R"({"favorite_theme_ids": "a"})",
                 [](const AppSettings& s) { EXPECT_TRUE(s.favorite_theme_ids.empty()); }},
        LoadCase{"orientation_90", R"({"orientation": 90})",
                 [](const AppSettings& s) { EXPECT_EQ(s.orientation, 90); }},
        LoadCase{"orientation_45", R"({"orientation": 45})",
                 [](const AppSettings& s) { EXPECT_EQ(s.orientation, 0); }},
        LoadCase{"orientation_text", R"({"orientation": "270"})",
                 [](const AppSettings& s) { EXPECT_EQ(s.orientation, 270); }},
        LoadCase{"interval_low", R"({"slideshow_interval_s": 0.5})",
                 [](const AppSettings& s) { EXPECT_EQ(s.slideshow_interval_s, 1.0); }},
        LoadCase{"interval_high", R"({"slideshow_interval_s": 99999})",
                 [](const AppSettings& s) { EXPECT_EQ(s.slideshow_interval_s, 3600.0); }},
        LoadCase{"interval_text", R"({"slideshow_interval_s": " 15 "})",
                 [](const AppSettings& s) { EXPECT_EQ(s.slideshow_interval_s, 15.0); }},
        LoadCase{"interval_garbage", R"({"slideshow_interval_s": "abc"})",
                 [](const AppSettings& s) { EXPECT_EQ(s.slideshow_interval_s, 10.0); }},
        LoadCase{"interval_null", R"({"slideshow_interval_s": null})",
                 [](const AppSettings& s) { EXPECT_EQ(s.slideshow_interval_s, 10.0); }},
        LoadCase{"mode_blanks_and_case", R"({"slideshow_mode": " Shuffle "})",
                 [](const AppSettings& s) { EXPECT_EQ(s.slideshow_mode, "shuffle"); }},
        LoadCase{"mode_unknown", R"({"slideshow_mode": "random"})",
                 [](const AppSettings& s) { EXPECT_EQ(s.slideshow_mode, "sequential"); }},
        LoadCase{"folder_falsy", R"({"slideshow_folder": 0})",
                 [](const AppSettings& s) { EXPECT_EQ(s.slideshow_folder, ""); }},
        LoadCase{"folder_chinese", R"({"slideshow_folder": "C:\\照片"})",
                 [](const AppSettings& s) { EXPECT_EQ(s.slideshow_folder, "C:\\照片"); }},
        LoadCase{"style_from_slideshow_theme", R"({"theme_id": "photo_slideshow_portrait"})",
                 [](const AppSettings& s) {
                     EXPECT_EQ(s.theme_id, "photo_slideshow_portrait");
                     // A slideshow theme may be the current theme but not the style, so the style
                     // does not copy theme_id here and takes the default.
                     EXPECT_EQ(s.style_theme_id, "classic_portrait");
                 }},
        LoadCase{"style_slideshow_replaced",
                 R"({"theme_id": "neon", "style_theme_id": "photo_slideshow_portrait"})",
                 [](const AppSettings& s) { EXPECT_EQ(s.style_theme_id, "neon"); }},
        LoadCase{"style_trimmed", R"({"theme_id": "neon", "style_theme_id": "  retro \t"})",
                 [](const AppSettings& s) { EXPECT_EQ(s.style_theme_id, "retro"); }},
        LoadCase{"style_from_empty_theme", R"({"theme_id": "", "style_theme_id": null})",
                 [](const AppSettings& s) {
                     EXPECT_EQ(s.theme_id, "");
                     // The null style would follow theme_id, but that is empty as well, so the
                     // default is the last resort.
                     EXPECT_EQ(s.style_theme_id, "classic_portrait");
                 }},
        LoadCase{"wrong_types_take_defaults",
                 R"({"autostart": "yes", "interval": "fast", "encode_jpeg": 1, "language": 5})",
                 [](const AppSettings& s) { EXPECT_EQ(s, AppSettings{}); }},
        LoadCase{"missing_members_take_defaults", R"({"live_preview": true})",
                 [](const AppSettings& s) {
                     AppSettings expected;
                     expected.live_preview = true;
                     EXPECT_EQ(s, expected);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, DamagedFilesGiveDefaultsAndStayUntouched) {
    // In order: an empty file, a UTF-8 byte order mark, bytes that are not UTF-8, two valid JSON
    // documents that are not objects, a cut-off object, and NaN, which JSON does not have.
    const std::vector<QByteArray> damaged = {
        "",
        "\xEF\xBB\xBF{\"language\": \"en_US\"}",
        "{\"language\": \"en_\xff\xfe\"}",
        "[1, 2]",
        "\"text\"",
        "{\"language\": ",
        "{\"orientation\": NaN}",
    };
    for (const QByteArray& bytes : damaged) {
        ScopedHome home;
        const QString path = AppSettings::_settings_path();
        write_all(path, bytes);
        EXPECT_EQ(AppSettings::load(), AppSettings{}) << bytes.toStdString();
        // Unlike a missing file, a damaged one is not overwritten with defaults by load().
        EXPECT_EQ(read_all(path), bytes);
    }
}

TEST(Settings, UnknownMembersAreDroppedAtTheNextSave) {
    ScopedHome home;
    const QString path = AppSettings::_settings_path();
    write_all(path, R"({"language": "en_US", "window_geometry": [1, 2]})");
    const AppSettings s = AppSettings::load();
    EXPECT_EQ(s.language, "en_US");
    // Loading alone leaves the unknown member on disk; it goes only when save() writes the known
    // fields.
    EXPECT_TRUE(read_all(path).contains("window_geometry"));
    s.save();
    const QByteArray after = read_all(path);
    EXPECT_FALSE(after.contains("window_geometry"));
    EXPECT_TRUE(after.contains("\"language\": \"en_US\""));
}

TEST(Settings, FolderInPlaceOfTheFileFailsToLoad) {
    ScopedHome home;
    ASSERT_TRUE(QDir().mkpath(home.path() + "/AppData/Roaming/Lumetra/settings.json"));
    // A path that exists but cannot be read as a file is an error, not a reason to fall back to
    // defaults.
    EXPECT_THROW(AppSettings::load(), SettingsError);
}

TEST(Settings, UncreatableFolderFailsToLoad) {
    ScopedHome home;
    // This must come while AppData does not exist yet, since a folder cannot be opened for writing
    // as a file.
    write_all(home.path() + "/AppData", "a file where the folder should be");
    EXPECT_THROW(AppSettings::load(), SettingsError);
}

// A short write (a full disk) must leave the previous file whole and report
// the failure. The file size limit makes the kernel cut the write short.
TEST(Settings, ShortWriteKeepsTheOldFile) {
    ScopedHome home;
    AppSettings s;
    s.language = "en_US";
    s.save();
    const QString path = AppSettings::_settings_path();
    const QByteArray before = read_all(path);

    // Pushes the new text well past the 1000-byte limit set below.
    s.slideshow_folder = std::string(4000, 'x');
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with an error that save() can report.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit drops. The hard limit stays as it was, so an unprivileged process can
    // raise the soft one again.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
        s.save();
    } catch (const SettingsError&) {
        threw = true;
    }
    // The limit applies to every file the process writes, so it is lifted before the checks, and
    // before the signal gets its old handler back.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(read_all(path), before);
    // A partial file left beside the real one under another visible name would show up in this
    // list.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files),
              QStringList{"settings.json"});
}

// A folder the user cannot write to. Root writes anywhere, so the save runs
// in a child that first gives up root.
TEST(Settings, ReadOnlyFolderKeepsTheOldFile) {
    ScopedHome home;
    AppSettings().save();
    const QString path = AppSettings::_settings_path();
    const QByteArray before = read_all(path);
    const QString dir = QFileInfo(path).absolutePath();
    // setPermissions replaces the whole set, so the home folder and the three below it end up with
    // no write permission for anyone, the owner included.
    QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadOther | QFileDevice::ExeOther);
    for (const QString& d : {home.path() + "/AppData", home.path() + "/AppData/Roaming", dir}) {
        QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                     QFileDevice::ReadOther | QFileDevice::ExeOther);
    }

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Setting the user id as root gives up root for good, but only in the child. Exit code 3
        // keeps a failure to do so apart from the outcomes of the save: 0 for a reported error, 1
        // for a save that went through.
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        AppSettings s;
        s.language = "en_US";
        try {
            s.save();
        } catch (const SettingsError&) {
            // _exit skips destructors and exit handlers, so the child neither cleans up the
            // parent's objects nor carries on with the remaining tests.
            _exit(0);
        }
        _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ExeOwner);
    // The exit code means something only if the child ended normally and was not killed by a
    // signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "save into a read-only folder did not report failure";
    EXPECT_EQ(read_all(path), before);
}

TEST(SlideshowNormalizers, Table) {
    // Blanks around the word and letter case are ignored; unknown words and values that are not
    // text give "sequential".
    const std::vector<std::pair<Value, std::string>> modes = {
        {"single", "single"}, {" SHUFFLE\n", "shuffle"}, {"Sequential", "sequential"},
        {"random", "sequential"}, {nullptr, "sequential"}, {0, "sequential"},
        {Value::array(), "sequential"}, {true, "sequential"},
    };
    for (const auto& [in, out] : modes) EXPECT_EQ(normalize_slideshow_mode(in), out) << in.dump();

    // Numbers and numeric text are clamped to 1 to 3600, and what cannot be read as a number gives
    // 10. The edge cases differ: true counts as 1, "inf" is clamped to 3600, while "nan", "0x10"
    // and a list holding 5 give 10.
    const std::vector<std::pair<Value, double>> intervals = {
        {5, 5.0},     {0.5, 1.0},  {0, 1.0},          {-3, 1.0},   {1e9, 3600.0},
        {"15", 15.0}, {" 2.5 ", 2.5}, {"abc", 10.0},  {"0x10", 10.0}, {nullptr, 10.0},
        {true, 1.0},  {Value::array({5}), 10.0}, {"nan", 10.0}, {"inf", 3600.0},
    };
    for (const auto& [in, out] : intervals) {
        EXPECT_EQ(normalize_slideshow_interval(in), out) << in.dump();
    }
}

}  // namespace
}  // namespace lumetra
