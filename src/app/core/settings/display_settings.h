#pragma once

// How the display behaves while nobody looks at it: dark while the session
// is locked or the system sleeps, and dimmed during a nightly window. Kept
// in display.json beside settings.json, so that the settings file keeps its
// members and bytes.

#include "app/core/value.h"

#include <QString>
#include <QTime>

#include <optional>
#include <string>
#include <string_view>

namespace lumetra {

// A nightly window, in minutes since midnight (0 .. 1439), during which
// frames go out at `brightness` percent (0 .. 100). A window whose end is
// not after its start runs over midnight; equal ends mean the whole day.
struct DimSchedule {
    bool enabled = false;
    int from_minutes = 22 * 60;
    int to_minutes = 7 * 60;
    int brightness = 20;

    // The brightness in percent at the local time `now`: `brightness`
    // inside the window while enabled, else 100.
    int percent_at(const QTime& now) const;

    bool operator==(const DimSchedule&) const = default;
};

// "HH:MM" for minutes since midnight, and back; nothing for anything that
// is not a time of day.
std::string minutes_text(int minutes);
std::optional<int> minutes_from_text(std::string_view text);

struct DisplaySettings {
    bool dark_while_away = false;
    DimSchedule dim;

    // Not in the file: why the file could not be read, for the window to
    // show; empty when it was read or was missing.
    std::string load_error;
    // Not in the file: the file is damaged and the next save first keeps it
    // beside as display.json.bad.
    bool damaged_on_disk = false;

    static constexpr qint64 MAX_FILE_BYTES = 64 * 1024;

    // Reads the file beside the settings. A missing file gives the defaults
    // (nothing is written); a damaged one gives the defaults, an error text
    // naming the file, and stays untouched until the next save. Members
    // that are missing or of no use read as their defaults. Throws
    // SettingsError only when the settings folder cannot be created.
    static DisplaySettings load();

    // Replaces the whole file, crash-safely; the first save after a damaged
    // load keeps the old file as display.json.bad (and gives its path), and
    // fails rather than lose it. Throws SettingsError.
    std::optional<QString> save();

    static DisplaySettings from_json(const Value& object);
    std::string to_file_text() const;
    static QString _display_path();

    bool operator==(const DisplaySettings& other) const {
        return dark_while_away == other.dark_while_away && dim == other.dim;
    }
};

}  // namespace lumetra
