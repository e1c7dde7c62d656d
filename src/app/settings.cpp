/*
 * Reads, normalises and writes the application's settings as a JSON file under the user's home
 * folder. load passes the file's bytes to from_json, which treats each field on its own, so one
 * unusable value does not cost the others. save goes the other way, through to_file_text and a
 * replacement of the whole file. Both get the path from _settings_path, which also creates the
 * folder. A missing file is created with defaults, whereas one that cannot be read or parsed
 * yields defaults in memory and stays as it is on disk.
 */
#include "app/settings.h"

#include "app/core/orientation.h"
#include "app/meta.h"
#include "app/platform/os.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace lumetra {

namespace {

constexpr double DEFAULT_SLIDESHOW_INTERVAL_S = 10.0;

QString trimmed(const std::string& s) { return QString::fromStdString(s).trimmed(); }

// Python's float() of a text: a decimal number with blanks around it.
std::optional<double> parse_float(const std::string& text) {
    const QByteArray s = trimmed(text).toUtf8();
    // strtod would read "0x10" as 16, which Python's float() rejects, so texts with an x are
    // refused first. An empty text has to go too: strtod would stop at its start, which is also
    // its end, and it would pass as 0.
    if (s.isEmpty() || s.contains('x') || s.contains('X')) return std::nullopt;
    char* end = nullptr;
    const double d = std::strtod(s.constData(), &end);
    // The number must take up the whole text: for "12s" strtod stops at the s, and the result is
    // empty.
    if (end != s.constData() + s.size()) return std::nullopt;
    return d;
}

std::optional<double> to_float(const Value& v) {
    // As in Python, true counts as 1 and false as 0. Null, arrays and objects give no number.
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return parse_float(v.get_ref<const std::string&>());
    return std::nullopt;
}

// Null means the key is absent; a stored JSON null still gives a pointer. The pointer leads into
// `obj` and is good only while that lives unchanged.
const Value* member(const Value& obj, const char* name) {
    const auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

// Strict about the type: a stored number is not turned into text here, unlike in text_or.
std::string string_or(const Value& obj, const char* name, const std::string& fallback) {
    const Value* v = member(obj, name);
    return v && v->is_string() ? v->get<std::string>() : fallback;
}

bool bool_or(const Value& obj, const char* name, bool fallback) {
    const Value* v = member(obj, name);
    return v && v->is_boolean() ? v->get<bool>() : fallback;
}

// The text form of a stored value, with empty, zero, false and null reading
// as `fallback`.
std::string text_or(const Value* v, const std::string& fallback) {
    return v && py_truthy(*v) ? py_str(*v) : fallback;
}

}  // namespace

// Blanks and case do not matter, so " Sequential " gives "sequential". Text that matches none of
// the known modes falls back to the same value.
std::string normalize_slideshow_mode(const Value& value) {
    const std::string text = py_truthy(value) ? py_str(value) : "sequential";
    const std::string mode = trimmed(text).toLower().toStdString();
    for (auto m : SLIDESHOW_MODES) {
        if (mode == m) return mode;
    }
    return "sequential";
}

double normalize_slideshow_interval(const Value& value) {
    const auto d = to_float(value);
    // NaN would slip through any clamp and stall the album's timing.
    if (!d || std::isnan(*d)) return DEFAULT_SLIDESHOW_INTERVAL_S;
    // 0.2 becomes 1, 7200 becomes 3600 and the text "30" gives 30, while "abc" has already left
    // with the default of 10.
    return std::clamp(*d, 1.0, 3600.0);
}

AppSettings AppSettings::from_json(const Value& obj) {
    // load catches this and falls back to defaults; other callers have to expect it.
    if (!obj.is_object()) throw std::invalid_argument("settings: top level is not an object");
    AppSettings s;
    s.theme_id = string_or(obj, "theme_id", s.theme_id);
    s.language = string_or(obj, "language", s.language);

    // Entries that are empty, zero, false or null are dropped and the rest become text. Order and
    // duplicates are kept.
    if (const Value* favs = member(obj, "favorite_theme_ids"); favs && favs->is_array()) {
        for (const auto& e : *favs) {
            if (py_truthy(e)) s.favorite_theme_ids.push_back(py_str(e));
        }
    }

    s.autostart = bool_or(obj, "autostart", s.autostart);
    s.auto_run = bool_or(obj, "auto_run", s.auto_run);
    s.live_preview = bool_or(obj, "live_preview", s.live_preview);

    const Value* orient = member(obj, "orientation");
    s.orientation = normalize_orientation(orient ? *orient : Value(0));

    if (const Value* jpeg = member(obj, "encode_jpeg"); jpeg && jpeg->is_boolean()) {
        s.encode_jpeg = jpeg->get<bool>();
    }
    if (const Value* iv = member(obj, "interval"); iv && iv->is_number()) {
        s.interval = iv->get<double>();
    }
    s.start_minimized = bool_or(obj, "start_minimized", s.start_minimized);

    s.slideshow_folder = text_or(member(obj, "slideshow_folder"), "");
    const Value* si = member(obj, "slideshow_interval_s");
    s.slideshow_interval_s = normalize_slideshow_interval(si ? *si : Value(10.0));
    const Value* sm = member(obj, "slideshow_mode");
    s.slideshow_mode = normalize_slideshow_mode(sm ? *sm : Value("sequential"));

    // The last style theme; the slideshow theme never counts as one.
    std::string style = trimmed(text_or(member(obj, "style_theme_id"), "")).toStdString();
    const std::string stored_theme = text_or(member(obj, "theme_id"), DEFAULT_THEME_ID);
    // With no usable style stored, the current theme serves as one unless it is the slideshow
    // theme, in which case the default theme does.
    if (style.empty() || style == SLIDESHOW_THEME_ID) {
        style = stored_theme == SLIDESHOW_THEME_ID ? DEFAULT_THEME_ID : stored_theme;
    }
    s.style_theme_id = style;
    return s;
}

std::string AppSettings::to_file_text() const {
    Value obj = Value::object();
    obj["theme_id"] = theme_id;
    obj["language"] = language;
    obj["favorite_theme_ids"] = favorite_theme_ids;
    obj["autostart"] = autostart;
    obj["auto_run"] = auto_run;
    obj["live_preview"] = live_preview;
    obj["orientation"] = orientation;
    // An unset choice is written as null, which from_json skips because it is not a boolean, so it
    // survives a save and load as unset.
    obj["encode_jpeg"] = encode_jpeg ? Value(*encode_jpeg) : Value(nullptr);
    obj["interval"] = interval;
    obj["start_minimized"] = start_minimized;
    obj["slideshow_folder"] = slideshow_folder;
    obj["slideshow_interval_s"] = slideshow_interval_s;
    obj["slideshow_mode"] = slideshow_mode;
    obj["style_theme_id"] = style_theme_id;

    // Invalid UTF-8 in a string is written as the replacement character; the default handler would
    // throw and the save would fail.
    const std::string text = obj.dump(2, ' ', false, Value::error_handler_t::replace);
    const std::string eol = platform::line_break();
    if (eol == "\n") return text;
    std::string out;
    out.reserve(text.size() + 32);
    // Line breaks inside strings are already escaped by dump, so each newline met here belongs to
    // the layout and can be replaced.
    for (char c : text) {
        if (c == '\n') {
            out += eol;
        } else {
            out += c;
        }
    }
    return out;
}

QString AppSettings::_settings_path() {
    const QString dir = QDir::home().filePath(QStringLiteral("AppData/Roaming/") + APP_NAME);
    // mkpath also succeeds when the folder is already there, so repeating it on each load and save
    // does no harm.
    if (!QDir().mkpath(dir)) {
        throw SettingsError("Cannot create the settings folder " +
                            QDir::toNativeSeparators(dir).toStdString());
    }
    return QDir(dir).filePath(QStringLiteral("settings.json"));
}

void AppSettings::save() const {
    const QString path = _settings_path();
    const QByteArray bytes = QByteArray::fromStdString(to_file_text());
    // Always throws, so nothing after a call to it runs.
    const auto fail = [&](const QString& reason) {
        throw SettingsError("Cannot write " + QDir::toNativeSeparators(path).toStdString() + ": " +
                            reason.toStdString());
    };

    // Written beside the target and renamed over it, so a crash, power loss
    // or full disk never leaves a truncated file that would load as defaults.
    // Unbuffered, because a buffered write reports every byte as written and
    // a short write on a full disk would only surface (or not) at commit.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) fail(file.errorString());
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        // Zero counts as a failure as well, since without progress the loop would never end. It
        // comes without an error to quote, hence the fixed text.
        if (n <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            fail(n < 0 ? reason : QStringLiteral("short write"));
        }
        done += n;
    }
    // Until this succeeds, the previous settings file is still in place.
    if (!file.commit()) fail(file.errorString());
}

AppSettings AppSettings::load() {
    const QString path = _settings_path();
    if (!QFileInfo(path).isFile()) {
        AppSettings defaults;
        // Outside the try block below, so a SettingsError from this first save reaches the caller.
        defaults.save();
        return defaults;
    }
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return {};
        const QByteArray bytes = file.readAll();
        // A leading UTF-8 byte order mark makes the file count as unreadable. It is tested here
        // because the parser would skip it.
        if (bytes.startsWith("\xEF\xBB\xBF")) return {};
        // The parser rejects invalid UTF-8 inside strings and everything that
        // is not JSON; either way the record falls back to defaults.
        return from_json(Value::parse(bytes.constData(), bytes.constData() + bytes.size()));
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace lumetra
