#pragma once

#include "app/core/value.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

class QFile;

namespace lumetra {

inline constexpr std::array<std::string_view, 3> SLIDESHOW_MODES = {"single", "shuffle",
                                                                    "sequential"};
inline constexpr const char* DEFAULT_THEME_ID = "classic_portrait";
inline constexpr const char* SLIDESHOW_THEME_ID = "photo_slideshow_portrait";

// Raised when the settings folder cannot be created or the file cannot be
// written. The message names the path and the reason.
class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of `file`, open for reading, up to `cap` + 1 of them, so that a
// caller sees a file over its cap. The file is read for its size, not the
// cap: Qt sets aside what it is asked for, and a buffer of many megabytes,
// once freed, leaves the C heap keeping all it frees from then on. A file
// that grew meanwhile gets the rest.
QByteArray read_up_to(QFile& file, qint64 cap);

// The persisted settings record. Field order is the member order of the file.
struct AppSettings {
    std::string theme_id = DEFAULT_THEME_ID;
    std::string language = "zh_CN";
    std::vector<std::string> favorite_theme_ids;
    bool autostart = true;
    bool auto_run = true;
    bool live_preview = false;
    int orientation = 0;
    std::optional<bool> encode_jpeg;
    double interval = 0.1;
    bool start_minimized = false;
    std::string slideshow_folder;
    double slideshow_interval_s = 10.0;
    std::string slideshow_mode = "sequential";
    std::string style_theme_id = DEFAULT_THEME_ID;

    // Not in the file: load found the file damaged, and no save has
    // replaced it yet.
    bool damaged_on_disk = false;

    // Files larger than this are not settings; they read as damaged.
    static constexpr qint64 MAX_FILE_BYTES = 16 * 1024 * 1024;

    // Reads the file; damaged content gives all defaults and leaves the file
    // untouched. A missing file is written with the defaults at once. Throws
    // SettingsError when the folder cannot be created or that first write fails.
    static AppSettings load();

    // Replaces the whole file with this record. The old file stays intact
    // when anything fails; throws SettingsError. The first save after a load
    // that found the file damaged first keeps that file beside as
    // settings.json.bad (and fails rather than lose it) and gives its path.
    std::optional<QString> save();

    // The record from the file's bytes with every load rule applied; throws
    // on damaged content. A leading UTF-8 byte-order mark is skipped.
    static AppSettings from_file_bytes(std::string_view bytes);

    // The record as the file holds it (member order, layout, line breaks).
    std::string to_file_text() const;

    // Builds a record from parsed file content with every load rule applied.
    static AppSettings from_json(const Value& object);

    // HOME/AppData/Roaming/Lumetra/settings.json, its folder created first.
    // The error names the folder and the system's reason.
    static QString _settings_path();

    bool operator==(const AppSettings&) const = default;
};

// The program's other small files live beside the settings and are kept the
// same way. The folder (HOME/AppData/Roaming/Lumetra), created first;
// SettingsError names it and the system's reason.
QString settings_folder();
// Replaces the file at `path` with `bytes` so that a crash or a full disk
// leaves the old file whole; SettingsError names the path and the reason.
void write_file_safely(const QString& path, const QByteArray& bytes);
// Moves a damaged file aside as `path`.bad (replacing an older one) and
// returns that path; nothing when there is no file. SettingsError when it
// cannot be moved, so that the caller does not write over it.
std::optional<QString> keep_damaged_file(const QString& path);

// One of "single", "shuffle", "sequential"; anything else reads "sequential".
std::string normalize_slideshow_mode(const Value& value);

// Seconds within 1.0 to 3600.0; unreadable values read 10.0.
double normalize_slideshow_interval(const Value& value);

}  // namespace lumetra
