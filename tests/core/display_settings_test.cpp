/*
 * Checks how the display choices are read from and written to display.json, and how the night
 * schedule turns a time of day into a brightness. load() does not throw for bad content: unusable
 * members become defaults one by one, while a file that cannot be read as a whole gives the
 * defaults and a load_error. save() returns the path to which it moved a damaged file, or nothing
 * if there was none to move. Each test works in a ScopedHome of its own, which has to exist before
 * a path is asked for.
 */
#include "app/core/settings/display_settings.h"

#include "app/core/settings/settings.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace lumetra {
namespace {

using test::read_all;
using test::ScopedHome;
using test::write_all;

constexpr const char* DEFAULT_SETTINGS_START = "{\n  \"theme_id\": \"classic_portrait\",";

TEST(DisplaySettings, MissingFileGivesTheDefaultsAndWritesNothing) {
    ScopedHome home;
    const DisplaySettings s = DisplaySettings::load();
    EXPECT_FALSE(s.dark_while_away);
    EXPECT_FALSE(s.dim.enabled);
    // Times of day are minutes since midnight: 1320 is 22:00 and 420 is 07:00.
    EXPECT_EQ(s.dim.from_minutes, 22 * 60);
    EXPECT_EQ(s.dim.to_minutes, 7 * 60);
    EXPECT_EQ(s.dim.brightness, 20);
    EXPECT_TRUE(s.load_error.empty());
    EXPECT_FALSE(QFile::exists(DisplaySettings::_display_path()));
}

// The choices live in a file of their own: the settings file is neither
// created nor changed by them.
TEST(DisplaySettings, SaveThenLoadKeepsEveryChoiceAndLeavesTheSettingsAlone) {
    ScopedHome home;
    AppSettings::load();
    const QString settings_path = AppSettings::_settings_path();
    const QByteArray settings_bytes = read_all(settings_path);
    ASSERT_TRUE(settings_bytes.startsWith(DEFAULT_SETTINGS_START));

    DisplaySettings s;
    s.dark_while_away = true;
    // 1410 minutes must be written as "23:30" and 365 as "06:05", with leading zeros. A brightness
    // of 0 is a real choice and must not be taken for a missing value.
    s.dim = {true, 23 * 60 + 30, 6 * 60 + 5, 0};
    EXPECT_EQ(s.save(), std::nullopt);
    EXPECT_EQ(read_all(DisplaySettings::_display_path()),
              "{\n  \"dark_while_away\": true,\n  \"dim_at_night\": true,\n  \"dim_from\": "
              "\"23:30\",\n  \"dim_to\": \"06:05\",\n  \"dim_brightness\": 0\n}");
    EXPECT_EQ(DisplaySettings::load(), s);
    EXPECT_EQ(read_all(settings_path), settings_bytes);
    // The exact list also shows that saving leaves no temporary file behind.
    EXPECT_EQ(QDir(QFileInfo(settings_path).path()).entryList(QDir::Files),
              (QStringList{"display.json", "settings.json"}));
}

TEST(DisplaySettings, MembersOfNoUseReadAsTheirDefaultsAndTheRestStays) {
    struct Case {
        const char* json;
        bool away;
        DimSchedule dim;
    };
    // A wrong type or an unreadable time gives the default: 1 is not a boolean, "7:5" lacks a
    // digit, and the number 700 is not read as minutes. A number out of range is limited instead:
    // 150 becomes 100, -3 becomes 0, and 1e400, too large for a double, becomes 100. Fractions are
    // rounded, 33.6 to 34.
    const Case cases[] = {
        {R"({"dark_while_away": true})", true, {}},
        {R"({"dark_while_away": 1, "dim_at_night": "yes"})", false, {}},
        {R"({"dim_at_night": true, "dim_from": "7:5"})", false, {true, 22 * 60, 7 * 60, 20}},
        {R"({"dim_at_night": true, "dim_from": "21:15", "dim_to": "25:00"})",
         false,
         {true, 21 * 60 + 15, 7 * 60, 20}},
        {R"({"dim_from": " 0:00 ", "dim_to": 700, "dim_brightness": 150})",
         false,
         {false, 0, 7 * 60, 100}},
        {R"({"dim_brightness": -3})", false, {false, 22 * 60, 7 * 60, 0}},
        {R"({"dim_brightness": 33.6})", false, {false, 22 * 60, 7 * 60, 34}},
        {R"({"dim_brightness": "50"})", false, {}},
        {R"({"dim_brightness": 1e400, "other": [1, {"deep": []}]})",
         false,
         {false, 22 * 60, 7 * 60, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        ScopedHome home;
        write_all(DisplaySettings::_display_path(), c.json);
        const DisplaySettings s = DisplaySettings::load();
        EXPECT_TRUE(s.load_error.empty()) << s.load_error;
        EXPECT_EQ(s.dark_while_away, c.away);
        EXPECT_EQ(s.dim, c.dim);
    }
}

// A damaged or cut-off file: the defaults, an error that names the file,
// and the file untouched until the first save moves it aside.
TEST(DisplaySettings, DamagedFileGivesDefaultsAnErrorAndIsKeptAtTheFirstSave) {
    // In turn: empty, cut off inside a word, valid JSON but not an object, a trailing comma, and
    // bytes that are not UTF-8.
    const std::vector<QByteArray> damaged = {
        "", "{\"dark_while_away\": tr", "[true]", "{\"dim_from\": \"22:00\",}", "\xff\xfe{}",
    };
    for (const QByteArray& bytes : damaged) {
        SCOPED_TRACE(bytes.toStdString());
        ScopedHome home;
        const QString path = DisplaySettings::_display_path();
        write_all(path, bytes);
        DisplaySettings s = DisplaySettings::load();
        // Holds although s carries an error and the default does not, so the comparison leaves
        // load_error out.
        EXPECT_EQ(s, DisplaySettings{});
        EXPECT_NE(s.load_error.find("display.json"), std::string::npos) << s.load_error;
        EXPECT_EQ(read_all(path), bytes);

        s.dark_while_away = true;
        EXPECT_EQ(s.save(), path + ".bad");
        EXPECT_EQ(read_all(path + ".bad"), bytes);
        EXPECT_TRUE(DisplaySettings::load().dark_while_away);
        // s is still the object that met the damage. Its second save must not move the now good
        // file over the kept copy.
        EXPECT_EQ(s.save(), std::nullopt);
        EXPECT_EQ(read_all(path + ".bad"), bytes);
    }
}

TEST(DisplaySettings, SomethingOtherThanAFileInItsPlaceIsAnErrorNotAHang) {
    ScopedHome home;
    const QString path = DisplaySettings::_display_path();
    // Opening a named pipe for reading normally blocks until something opens it for writing.
    // load() has to look at what kind of file it is before opening it, or this test would never
    // return.
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    DisplaySettings s = DisplaySettings::load();
    EXPECT_NE(s.load_error.find("not a file"), std::string::npos) << s.load_error;
    EXPECT_EQ(s, DisplaySettings{});
}

TEST(DimSchedule, BrightnessInsideTheWindowOnly) {
    struct Case {
        DimSchedule dim;
        QTime now;
        int percent;
    };
    // This window crosses midnight, since 1320 is greater than 420: 23:00 and 06:59 are inside,
    // 12:00 is outside. The start belongs to the window and the end does not, so 22:00 gives 20
    // and 07:00 gives 100.
    const DimSchedule night{true, 22 * 60, 7 * 60, 20};
    const DimSchedule day{true, 9 * 60, 17 * 60, 0};
    // Equal start and end mean the whole day, not an empty window: 04:59 and 05:00 both give 40.
    const DimSchedule always{true, 5 * 60, 5 * 60, 40};
    const Case cases[] = {
        {night, QTime(21, 59, 59), 100},    {night, QTime(22, 0), 20},  {night, QTime(0, 0), 20},
        {night, QTime(6, 59, 59), 20},      {night, QTime(7, 0), 100},  {night, QTime(12, 0), 100},
        {day, QTime(8, 59), 100},           {day, QTime(9, 0), 0},      {day, QTime(16, 59), 0},
        {day, QTime(17, 0), 100},           {always, QTime(4, 59), 40}, {always, QTime(5, 0), 40},
        {DimSchedule{}, QTime(23, 0), 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.dim.percent_at(c.now), c.percent)
            << c.dim.from_minutes << "-" << c.dim.to_minutes << " at "
            << c.now.toString().toStdString();
    }
}

TEST(DimSchedule, TimesOfDayAsText) {
    EXPECT_EQ(minutes_text(0), "00:00");
    EXPECT_EQ(minutes_text(22 * 60 + 5), "22:05");
    EXPECT_EQ(minutes_from_text("07:00"), 7 * 60);
    EXPECT_EQ(minutes_from_text("7:00"), 7 * 60);
    EXPECT_EQ(minutes_from_text("23:59"), 23 * 60 + 59);
    // Hours stop at 23 and minutes at 59, so "24:00" is not accepted as midnight. A single hour
    // digit is fine, as "7:00" above shows.
    for (const char* bad : {"", "24:00", "12:60", "noon", "12", "-1:00"}) {
        EXPECT_EQ(minutes_from_text(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace lumetra
