/*
 * Loads and saves the display settings in display.json, and tells how bright the screen should be
 * at a given time. load checks the file before parsing it and passes the parsed value to
 * from_json, where a missing or unusable member keeps its default. A file that cannot be read as a
 * whole gives the defaults, marked as damaged. save relies on that mark to keep the damaged file
 * before writing the new one, so the object that load returned is the one to change and save.
 */
#include "app/core/settings/display_settings.h"

#include "app/core/settings/settings.h"
#include "app/platform/os.h"

#include <fmt/format.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace lumetra {

namespace {

constexpr int MINUTES_PER_DAY = 24 * 60;

// The pointer leads into obj, so it is good only while obj lives and is not changed.
const Value* member(const Value& obj, const char* name) {
    const auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

// Only a real true or false counts; 1 or "true" gives the fallback.
bool flag_or(const Value& obj, const char* name, bool fallback) {
    const Value* v = member(obj, name);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

int time_or(const Value& obj, const char* name, int fallback) {
    const Value* v = member(obj, name);
    if (!v || !v->is_string()) return fallback;
    return minutes_from_text(v->get_ref<const std::string&>()).value_or(fallback);
}

int percent_or(const Value& obj, const char* name, int fallback) {
    const Value* v = member(obj, name);
    if (!v || !v->is_number()) return fallback;
    const double d = v->get<double>();
    // clamp would let a NaN through, and lround has no defined result for it.
    if (std::isnan(d)) return fallback;
    // Clamped before rounding, so a huge number still fits: 150 gives 100, -5 gives 0 and 49.5
    // gives 50.
    return static_cast<int>(std::lround(std::clamp(d, 0.0, 100.0)));
}

}  // namespace

int DimSchedule::percent_at(const QTime& now) const {
    if (!enabled || !now.isValid()) return 100;
    const int m = now.hour() * 60 + now.minute();
    // The start belongs to the span and the end does not. From 22:00 (1320) to 07:00 (420) the
    // span crosses midnight, so either test is enough: 23:00 (1380) and 06:59 (419) are inside,
    // 07:00 is not. Equal times mean the whole day.
    const bool inside = from_minutes < to_minutes
                            ? m >= from_minutes && m < to_minutes
                            : (from_minutes == to_minutes || m >= from_minutes || m < to_minutes);
    return inside ? std::clamp(brightness, 0, 100) : 100;
}

std::string minutes_text(int minutes) {
    // The second modulo brings negative values into the day: -30 becomes 1410, or "23:30". 1500
    // wraps to 60, or "01:00".
    const int m = ((minutes % MINUTES_PER_DAY) + MINUTES_PER_DAY) % MINUTES_PER_DAY;
    char out[8];
    std::snprintf(out, sizeof out, "%02d:%02d", m / 60, m % 60);
    return out;
}

// Reads what minutes_text writes, and also an hour of one digit: "7:05" gives 425. "24:00" is no
// valid time and gives nullopt.
std::optional<int> minutes_from_text(std::string_view text) {
    const QTime t = QTime::fromString(
        QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed(),
        QStringLiteral("H:mm"));
    if (!t.isValid()) return std::nullopt;
    return t.hour() * 60 + t.minute();
}

DisplaySettings DisplaySettings::from_json(const Value& obj) {
    // load catches this and shows the text as the reason in load_error.
    if (!obj.is_object()) throw std::invalid_argument("the top level is not an object");
    DisplaySettings s;
    s.dark_while_away = flag_or(obj, "dark_while_away", s.dark_while_away);
    s.dim.enabled = flag_or(obj, "dim_at_night", s.dim.enabled);
    s.dim.from_minutes = time_or(obj, "dim_from", s.dim.from_minutes);
    s.dim.to_minutes = time_or(obj, "dim_to", s.dim.to_minutes);
    s.dim.brightness = percent_or(obj, "dim_brightness", s.dim.brightness);
    return s;
}

std::string DisplaySettings::to_file_text() const {
    const std::string eol = platform::line_break();
    const auto flag = [](bool b) { return b ? "true" : "false"; };
    // {0} is the line break, used again at each line end, and doubled braces print as single ones.
    // The times hold just digits and a colon, so they need no JSON escaping.
    return fmt::format(
        "{{{0}  \"dark_while_away\": {1},{0}  \"dim_at_night\": {2},{0}  \"dim_from\": \"{3}\",{0}"
        "  \"dim_to\": \"{4}\",{0}  \"dim_brightness\": {5}{0}}}",
        eol, flag(dark_while_away), flag(dim.enabled), minutes_text(dim.from_minutes),
        minutes_text(dim.to_minutes), std::clamp(dim.brightness, 0, 100));
}

QString DisplaySettings::_display_path() {
    return QDir(settings_folder()).filePath(QStringLiteral("display.json"));
}

DisplaySettings DisplaySettings::load() {
    const QString path = _display_path();
    // exists() follows links and is false for one whose target is gone. The second test sends such
    // a link on to be reported as damaged; only a path with nothing at it quietly gives the
    // defaults.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) return {};
    const auto damaged = [&](const std::string& reason) {
        DisplaySettings d;
        d.damaged_on_disk = true;
        d.load_error = QDir::toNativeSeparators(path).toStdString() + " cannot be read (" + reason +
                       "); the defaults are used until it is saved again.";
        return d;
    };
    // Only a plain file is opened: a FIFO put in its place would block the
    // open, and with it the window.
    if (!QFileInfo(path).isFile()) return damaged("not a file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return damaged(file.errorString().toStdString());
    if (file.size() > MAX_FILE_BYTES) return damaged("too large");
    const QByteArray bytes = read_up_to(file, MAX_FILE_BYTES);
    // Checked again on the bytes read, as the file may have grown since its size was taken.
    if (bytes.size() > MAX_FILE_BYTES) return damaged("too large");
    std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    // A UTF-8 byte order mark, which some editors put in front, is skipped before parsing.
    if (text.starts_with(BOM)) text.remove_prefix(BOM.size());
    try {
        return from_json(parse_json(text));
    } catch (const std::exception& e) {
        return damaged(e.what());
    }
}

std::optional<QString> DisplaySettings::save() {
    const QString path = _display_path();
    std::optional<QString> kept;
    // Must come before the write, which puts the new text at the same path.
    if (damaged_on_disk) kept = keep_damaged_file(path);
    write_file_safely(path, QByteArray::fromStdString(to_file_text()));
    // Reached only when the write did not throw; after a failed one the mark stays, and the next
    // save handles the file as damaged again.
    damaged_on_disk = false;
    load_error.clear();
    return kept;
}

}  // namespace lumetra
