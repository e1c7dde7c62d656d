/*
 * Checks how the application's settings travel between memory and settings.json: loading, clean-up
 * of odd values, saving, and what happens to a file that cannot be read or written. Nearly every
 * test that touches the file first makes a ScopedHome, because AppSettings::_settings_path()
 * resolves below it, and then writes raw bytes, loads them and compares fields or the bytes left
 * on disk. A missing file is created with defaults, whereas a damaged one also yields defaults but
 * is left alone and flagged through damaged_on_disk. That flag links load to the next save, which
 * moves the damaged bytes to a ".bad" file before writing. The last tests starve the save of space
 * or permission, then call the slideshow normalizers directly.
 */
#include "app/core/settings/settings.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <system_error>

namespace lumetra {
namespace {

using test::read_all;
using test::ScopedHome;
using test::write_all;

// Member order, two-space indent, "10.0" rather than "10" and the absence of a final newline are
// all part of what the test compares, so a new setting has to be added here at the position where
// save writes it.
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
    // With no file present, load both returns the defaults and writes them out, so the bytes read
    // below come from load itself and not from a save call.
    const AppSettings s = AppSettings::load();
    EXPECT_EQ(s, AppSettings{});
    const QString path = home.path() + "/AppData/Roaming/Lumetra/settings.json";
    EXPECT_EQ(AppSettings::_settings_path(), path);
    const QByteArray bytes = read_all(path);
    // The length is checked apart from the text because a size mismatch points straight at a stray
    // newline or a missing member.
    EXPECT_EQ(bytes.size(), 375);
    EXPECT_EQ(bytes.toStdString(), DEFAULT_FILE);
}

TEST(Settings, SaveThenLoadKeepsEveryField) {
    ScopedHome home;
    // Each member gets a value different from its default, so one that save or load forgets comes
    // back as the default and breaks the comparison. The values also have to survive normalizing
    // unchanged: 270 is an accepted orientation and 42.5 lies between 1 and 3600 seconds.
    AppSettings s;
    s.theme_id = "neon";
    s.language = "en_US";
    // Deliberately out of alphabetical order: the list must come back in the order given, not
    // sorted.
    s.favorite_theme_ids = {"b", "a"};
    s.autostart = false;
    s.auto_run = false;
    s.live_preview = true;
    s.orientation = 270;
    // This member has three states, and its default is null. Storing false shows that "off" is not
    // confused with "unset".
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
    EXPECT_NE(text.find("\"favorite_theme_ids\": [\n    \"b\",\n    \"a\"\n  ],"),
              std::string::npos);
    EXPECT_NE(text.find("\"encode_jpeg\": false,"), std::string::npos);
}

// One row of the table: the JSON put on disk and the check run on what load makes of it. The name
// becomes part of the test's name, so it must be unique and hold just letters, digits and
// underscores.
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

// The rows show two kinds of tolerance. Some members convert: the text "270" becomes orientation
// 270, and " 15 " becomes 15.0 seconds. Others take their default on a wrong type, so a language
// of 5 stays "zh_CN" instead of becoming "5". Numbers out of range are clamped (0.5 to 1.0, 99999
// to 3600.0), while text that is no number gives the default 10.0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoad,
    ::testing::Values(
        LoadCase{"favorites_drop_falsy",
                 R"({"favorite_theme_ids": ["a", "", null, 3, 0, false, 2.5]})",
                 [](const AppSettings& s) {
                     // Empty text, null, 0 and false count as falsy and go; the remaining numbers
                     // turn into text, so 3 becomes "3" and 2.5 becomes "2.5".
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
                     // The slideshow theme is valid as the theme but not as the style. With no
                     // style in the file, the theme would be the fallback; as that is the
                     // slideshow itself, the style ends at "classic_portrait".
                     EXPECT_EQ(s.theme_id, "photo_slideshow_portrait");
                     EXPECT_EQ(s.style_theme_id, "classic_portrait");
                 }},
        LoadCase{"style_slideshow_replaced",
                 R"({"theme_id": "neon", "style_theme_id": "photo_slideshow_portrait"})",
                 [](const AppSettings& s) { EXPECT_EQ(s.style_theme_id, "neon"); }},
        LoadCase{"style_trimmed", R"({"theme_id": "neon", "style_theme_id": "  retro \t"})",
                 [](const AppSettings& s) { EXPECT_EQ(s.style_theme_id, "retro"); }},
        LoadCase{"style_from_empty_theme", R"({"theme_id": "", "style_theme_id": null})",
                 [](const AppSettings& s) {
                     // An empty theme is kept as it is, yet it cannot serve as the style: null
                     // falls back to the theme, the theme is empty, and so the built-in default is
                     // taken.
                     EXPECT_EQ(s.theme_id, "");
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
    [](const auto& test_info) { return std::string(test_info.param.name); });

// What load returns for a damaged file. The flag takes part in the equality of AppSettings, so
// plain defaults would not compare equal to this.
AppSettings damaged_defaults() {
    AppSettings s;
    s.damaged_on_disk = true;
    return s;
}

TEST(Settings, DamagedFilesGiveDefaultsAndStayUntouched) {
    // Inputs refused as a whole: an empty file, bytes that are not UTF-8, a top level that is not
    // an object, cut-off text, a trailing comma, a NUL, a leading zero in a number, and a second
    // byte order mark after the one that is tolerated. The length 26 is spelled out because a NUL
    // would otherwise end the array: 21 bytes of object, the NUL and "junk".
    const std::vector<QByteArray> damaged = {
        "",
        "{\"language\": \"en_\xff\xfe\"}",
        "[1, 2]",
        "\"text\"",
        "{\"language\": ",
        "{\"language\": \"en_US\",}",
        QByteArray("{\"language\": \"en_US\"}\0junk", 26),
        QByteArray("{\"language\": \"en\0US\"}", 23),
        "{\"orientation\": 012}",
        "\xEF\xBB\xBF\xEF\xBB\xBF{}",
    };
    for (const QByteArray& bytes : damaged) {
        // A fresh home for each input, so no file or kept copy from the previous round can
        // influence this one.
        ScopedHome home;
        const QString path = AppSettings::_settings_path();
        write_all(path, bytes);
        EXPECT_EQ(AppSettings::load(), damaged_defaults()) << bytes.toStdString();
        // Loading must not write defaults over the damaged file, as it does for a missing one; the
        // user's text is still needed for the copy made at save.
        EXPECT_EQ(read_all(path), bytes);
    }
}

// The extra byte is how a caller tells a file of exactly the cap from a longer one: with a cap of
// 1000, a file of 1000 bytes gives 1000, while files of 1001 and 70000 bytes both give 1001. The
// rest of a huge file is never returned.
TEST(Settings, ReadUpToGivesTheFileOrOneByteOverTheCap) {
    constexpr qint64 CAP = 1000;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // (file size, bytes read)
    for (const auto& [size, expected] : {std::pair<qint64, qint64>{0, 0},
                                         {1, 1},
                                         {999, 999},
                                         {1000, 1000},
                                         {1001, 1001},
                                         {70000, 1001}}) {
        SCOPED_TRACE(size);
        const QString path = dir.filePath(QStringLiteral("f"));
        QByteArray bytes(size, 'x');
        // A first byte unlike the others shows that the result begins at the start of the file.
        if (size > 0) bytes[0] = '{';
        write_all(path, bytes);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(read_up_to(file, CAP), bytes.left(expected));
    }
}

TEST(Settings, ByteOrderMarkIsSkipped) {
    ScopedHome home;
    const QString path = AppSettings::_settings_path();
    write_all(path, "\xEF\xBB\xBF{\"language\": \"en_US\", \"favorite_theme_ids\": [\"neon\"]}");
    AppSettings expected;
    expected.language = "en_US";
    expected.favorite_theme_ids = {"neon"};
    EXPECT_EQ(AppSettings::load(), expected);
}

// One typo must not cost the favourites and the choices that only the file
// holds: the first save keeps the damaged file beside, once.
TEST(Settings, DamagedFileIsKeptBesideAtTheFirstSave) {
    ScopedHome home;
    const QString path = AppSettings::_settings_path();
    const QByteArray typo =
        "{\"favorite_theme_ids\": [\"neon\", \"retro\"], \"interval\": 0.5,, \"language\": "
        "\"en_US\"}";
    write_all(path, typo);
    AppSettings s = AppSettings::load();
    EXPECT_EQ(s, damaged_defaults());
    s.live_preview = true;

    const std::optional<QString> kept = s.save();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(*kept, path + ".bad");
    EXPECT_EQ(read_all(*kept), typo);
    // The expected value has damaged_on_disk unset, so this also proves that the rewritten file
    // loads as sound.
    AppSettings expected;
    expected.live_preview = true;
    EXPECT_EQ(AppSettings::load(), expected);

    // Later saves replace only the settings file.
    s.language = "en_US";
    // The same object saves again and reports no copy. Were it to make one, the sound settings
    // file would take the place of the user's damaged text in ".bad".
    EXPECT_EQ(s.save(), std::nullopt);
    EXPECT_EQ(read_all(path + ".bad"), typo);
}

TEST(Settings, SaveFailsRatherThanLoseTheDamagedFile) {
    ScopedHome home;
    const QString path = AppSettings::_settings_path();
    write_all(path, "{oops");
    // Something that cannot be replaced stands where the copy would go.
    ASSERT_TRUE(QDir().mkpath(path + ".bad/inside"));
    AppSettings s = AppSettings::load();
    s.language = "en_US";
    EXPECT_THROW(s.save(), SettingsError);
    // The copy has to succeed before the settings file is touched; in the other order the damaged
    // text would already be gone here.
    EXPECT_EQ(read_all(path), "{oops");

    ASSERT_TRUE(QDir(path + ".bad").removeRecursively());
    // The failed save must leave the object still knowing that a copy is due. If it forgot, this
    // retry would return nullopt and overwrite the damaged text.
    EXPECT_EQ(s.save(), path + ".bad");
    EXPECT_EQ(read_all(path + ".bad"), "{oops");
    EXPECT_EQ(AppSettings::load().language, "en_US");
}

// Python reads a number beyond a double's range as an infinity; the
// normalizers clamp it and every other member stays.
TEST(Settings, NumbersBeyondADoublesRangeKeepTheRest) {
    ScopedHome home;
    const QString path = AppSettings::_settings_path();
    write_all(path,
              R"({"language": "en_US", "interval": 1e400, "slideshow_interval_s": -1e400,
                  "orientation": 1e400, "favorite_theme_ids": ["a", 1e400, 1e-400],
                  "slideshow_mode": "shuffle", "encode_jpeg": true})");
    AppSettings s = AppSettings::load();
    EXPECT_FALSE(s.damaged_on_disk);
    EXPECT_EQ(s.language, "en_US");
    // The plain interval is not clamped, unlike slideshow_interval_s, where minus infinity ends at
    // the lower bound of 1.0.
    EXPECT_EQ(s.interval, std::numeric_limits<double>::infinity());
    EXPECT_EQ(s.slideshow_interval_s, 1.0);
    EXPECT_EQ(s.orientation, 0);
    // 1e400 is written as Python's "inf", while 1e-400 underflows to zero and is dropped as falsy.
    EXPECT_EQ(s.favorite_theme_ids, (std::vector<std::string>{"a", "inf"}));
    EXPECT_EQ(s.slideshow_mode, "shuffle");
    EXPECT_EQ(s.encode_jpeg, true);

    // Written as Python writes it, and read back the same.
    s.save();
    // Infinity is not standard JSON, so the reader has to accept this word as well; otherwise the
    // program would find its own file damaged on the next start.
    EXPECT_TRUE(read_all(path).contains("\"interval\": Infinity,"));
    EXPECT_EQ(AppSettings::load(), s);
}

// The depth of a file's brackets must cost neither the stack nor the rest
// of the file. The load runs on a thread with a small stack, where any
// recursion per level would overflow long before the innermost bracket.
TEST(Settings, DeepNestingKeepsTheRest) {
    constexpr int DEPTH = 100000;
    const std::string deep_array = std::string(DEPTH, '[') + std::string(DEPTH, ']');
    std::string deep_object;
    for (int i = 0; i < DEPTH; ++i) deep_object += "{\"a\": ";
    deep_object += "1" + std::string(DEPTH, '}');
    ScopedHome home;
    const QString path = AppSettings::_settings_path();
    // The deep values sit under an unknown member, inside a list and under members that convert to
    // text, number or mode, so skipping, parsing and each conversion meet the full depth.
    write_all(path, QByteArray::fromStdString(
                        "{\"unknown\": " + deep_array +
                        ", \"language\": \"en_US\", \"orientation\": " + deep_object +
                        ", \"favorite_theme_ids\": [\"neon\", " + deep_array +
                        "], \"slideshow_mode\": " + deep_array + ", \"slideshow_folder\": " +
                        deep_object + ", \"slideshow_interval_s\": " + deep_array +
                        ", \"style_theme_id\": " + deep_array + "}"));

    AppSettings s;
    test::run_with_small_stack([&s] { s = AppSettings::load(); });

    EXPECT_FALSE(s.damaged_on_disk);
    EXPECT_EQ(s.language, "en_US");
    EXPECT_EQ(s.orientation, 0);
    ASSERT_EQ(s.favorite_theme_ids.size(), 2u);
    EXPECT_EQ(s.favorite_theme_ids[0], "neon");
    // Python's str() of the list, as for any other value.
    EXPECT_EQ(s.favorite_theme_ids[1], deep_array);
    EXPECT_EQ(s.slideshow_mode, "sequential");
    EXPECT_EQ(s.slideshow_folder.substr(0, 12), "{'a': {'a': ");
    // Each level prints as "{'a': " and a closing brace, 7 characters, and the innermost 1 adds
    // one more: 100000 * 7 + 1 = 700001.
    EXPECT_EQ(s.slideshow_folder.size(), DEPTH * 7 + 1u);
    EXPECT_EQ(s.slideshow_interval_s, 10.0);
    EXPECT_EQ(s.style_theme_id, deep_array);
}

// Qt sets the C locale from the environment; a text number must read the
// same under a locale whose decimal point is a comma.
TEST(Settings, TextNumbersIgnoreTheLocale) {
    QTemporaryDir locales;
    const QString source = QStringLiteral(LUMETRA_TEST_FIXTURES "/locale/decimal_comma.src");
    QProcess localedef;
    localedef.start("localedef", {"-c", "-i", source, "-f", "UTF-8", locales.filePath("comma")});
    // Judged by the file produced rather than by the exit status, since -c lets localedef write
    // its output in spite of warnings.
    if (!localedef.waitForFinished(60000) ||
        !QFileInfo(locales.filePath("comma/LC_NUMERIC")).exists()) {
        GTEST_SKIP() << "localedef cannot build a locale here";
    }
    test::ScopedEnv locpath("LOCPATH", locales.path().toStdString());
    // Copied into a string because a later setlocale call may overwrite the text this pointer
    // refers to.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "comma"), nullptr);
    // Puts the numeric locale back even when an ASSERT below returns early; the locale is
    // process-wide and would leak into later tests.
    struct Restore {
        std::string locale;
        ~Restore() { std::setlocale(LC_NUMERIC, locale.c_str()); }
    } restore{before};
    // Guards against an empty pass: with a point as the separator, the checks below would prove
    // nothing.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");

    ScopedHome home;
    write_all(AppSettings::_settings_path(),
              R"({"slideshow_interval_s": " 15.5 ", "orientation": "270", "interval": 0.25})");
    AppSettings s = AppSettings::load();
    // A parser that follows the locale would stop at the point and read 15.
    EXPECT_EQ(s.slideshow_interval_s, 15.5);
    EXPECT_EQ(s.interval, 0.25);
    EXPECT_EQ(normalize_slideshow_interval(Value("2.5e1")), 25.0);
    s.save();
    EXPECT_TRUE(
        read_all(AppSettings::_settings_path()).contains("\"slideshow_interval_s\": 15.5,"));
}

TEST(Settings, UnknownMembersAreDroppedAtTheNextSave) {
    ScopedHome home;
    const QString path = AppSettings::_settings_path();
    write_all(path, R"({"language": "en_US", "window_geometry": [1, 2]})");
    AppSettings s = AppSettings::load();
    EXPECT_EQ(s.language, "en_US");
    // Loading alone must not rewrite the file; the unknown member goes only when something is
    // saved.
    EXPECT_TRUE(read_all(path).contains("window_geometry"));
    s.save();
    const QByteArray after = read_all(path);
    EXPECT_FALSE(after.contains("window_geometry"));
    EXPECT_TRUE(after.contains("\"language\": \"en_US\""));
}

TEST(Settings, FolderInPlaceOfTheFileFailsToLoad) {
    ScopedHome home;
    ASSERT_TRUE(QDir().mkpath(home.path() + "/AppData/Roaming/Lumetra/settings.json"));
    // A path that cannot be read as a file is an error, not damage: load throws instead of
    // returning flagged defaults.
    EXPECT_THROW(AppSettings::load(), SettingsError);
}

TEST(Settings, UncreatableFolderFailsToLoadWithTheSystemsReason) {
    ScopedHome home;
    write_all(home.path() + "/AppData", "a file where the folder should be");
    try {
        AppSettings::load();
        FAIL() << "no error";
    } catch (const SettingsError& e) {
        const std::string text = e.what();
        EXPECT_NE(
            text.find(
                QDir::toNativeSeparators(home.path() + "/AppData/Roaming/Lumetra").toStdString()),
            std::string::npos)
            << text;
        // Two reasons are accepted because they depend on which step fails: making a folder below
        // a plain file gives "not a directory", making one at that file's own path gives "exists".
        const std::string not_a_folder = std::generic_category().message(ENOTDIR);
        const std::string exists = std::generic_category().message(EEXIST);
        EXPECT_TRUE(text.ends_with(": " + not_a_folder) || text.ends_with(": " + exists)) << text;
    }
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

    s.slideshow_folder = std::string(4000, 'x');
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default this signal kills the process. Ignored, it lets the write past the limit fail
    // with an error that save can report.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Just the soft limit is lowered, so the process may raise it again afterwards without
    // privileges. The 4000-character folder name guarantees that the file exceeds 1000 bytes.
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is stored and checked later, so that the limit is lifted before the test
    // framework writes any report of its own.
    bool threw = false;
    try {
        s.save();
    } catch (const SettingsError&) {
        threw = true;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_TRUE(threw);
    EXPECT_EQ(read_all(path), before);
    // A partly written file must not be left listed beside the old one.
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
    // The read and enter rights for others are for the child: once it has given up root it is a
    // different user and still has to reach the settings folder.
    QFile::setPermissions(home.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                           QFileDevice::ReadOther | QFileDevice::ExeOther);
    for (const QString& d : {home.path() + "/AppData", home.path() + "/AppData/Roaming", dir}) {
        QFile::setPermissions(d, QFileDevice::ReadOwner | QFileDevice::ExeOwner |
                                     QFileDevice::ReadOther | QFileDevice::ExeOther);
    }

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit on each path, so it runs no destructors, which would remove
    // the home the parent still uses, and does not carry on with the remaining tests. Its codes
    // are 0 for a reported failure, 1 for a save that went through and 3 when root could not be
    // given up.
    if (pid == 0) {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        AppSettings s;
        s.language = "en_US";
        try {
            s.save();
        } catch (const SettingsError&) {
            _exit(0);
        }
        _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // A child killed by a signal has no exit code, so this comes before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "save into a read-only folder did not report failure";
    EXPECT_EQ(read_all(path), before);
}

TEST(SlideshowNormalizers, Table) {
    // Values that are not text, such as null, 0, true or a list, end at "sequential", just like an
    // unknown word.
    const std::vector<std::pair<Value, std::string>> modes = {
        {"single", "single"},           {" SHUFFLE\n", "shuffle"}, {"Sequential", "sequential"},
        {"random", "sequential"},       {nullptr, "sequential"},   {0, "sequential"},
        {Value::array(), "sequential"}, {true, "sequential"},
    };
    for (const auto& [in, out] : modes) EXPECT_EQ(normalize_slideshow_mode(in), out) << in.dump();

    // Zero and negatives are real numbers and clamp to 1.0, whereas null, lists and unreadable
    // text give 10.0. True counts as 1, "inf" clamps to 3600, "nan" takes the default, and "0x10"
    // is not read as hexadecimal 16.
    const std::vector<std::pair<Value, double>> intervals = {
        {5, 5.0},       {0.5, 1.0},      {0, 1.0},       {-3, 1.0},
        {1e9, 3600.0},  {"15", 15.0},    {" 2.5 ", 2.5}, {"abc", 10.0},
        {"0x10", 10.0}, {nullptr, 10.0}, {true, 1.0},    {Value::array({5}), 10.0},
        {"nan", 10.0},  {"inf", 3600.0},
    };
    for (const auto& [in, out] : intervals) {
        EXPECT_EQ(normalize_slideshow_interval(in), out) << in.dump();
    }
}

}  // namespace
}  // namespace lumetra
