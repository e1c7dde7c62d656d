#include "app/core/settings/settings.h"

#include "app/core/orientation.h"
#include "app/platform/meta.h"
#include "app/platform/os.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

namespace lumetra {

namespace {

constexpr double DEFAULT_SLIDESHOW_INTERVAL_S = 10.0;

QString trimmed(const std::string& s) {
    return QString::fromStdString(s).trimmed();
}

std::optional<double> to_float(const Value& v) {
    if (v.is_boolean()) return v.get<bool>() ? 1.0 : 0.0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return py_float_from_text(v.get_ref<const std::string&>());
    return std::nullopt;
}

const Value* member(const Value& obj, const char* name) {
    const auto it = obj.find(name);
    return it == obj.end() ? nullptr : &*it;
}

// The member, or `fallback` when it is missing. A reference either way:
// copying a value that the file nests deeply would recurse.
const Value& member_or(const Value& obj, const char* name, const Value& fallback) {
    const Value* v = member(obj, name);
    return v ? *v : fallback;
}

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
    return std::clamp(*d, 1.0, 3600.0);
}

AppSettings AppSettings::from_json(const Value& obj) {
    if (!obj.is_object()) throw std::invalid_argument("settings: top level is not an object");
    AppSettings s;
    s.theme_id = string_or(obj, "theme_id", s.theme_id);
    s.language = string_or(obj, "language", s.language);

    if (const Value* favs = member(obj, "favorite_theme_ids"); favs && favs->is_array()) {
        for (const auto& e : *favs) {
            if (py_truthy(e)) s.favorite_theme_ids.push_back(py_str(e));
        }
    }

    s.autostart = bool_or(obj, "autostart", s.autostart);
    s.auto_run = bool_or(obj, "auto_run", s.auto_run);
    s.live_preview = bool_or(obj, "live_preview", s.live_preview);

    static const Value ZERO(0);
    static const Value DEFAULT_INTERVAL(DEFAULT_SLIDESHOW_INTERVAL_S);
    static const Value DEFAULT_MODE("sequential");
    s.orientation = normalize_orientation(member_or(obj, "orientation", ZERO));

    if (const Value* jpeg = member(obj, "encode_jpeg"); jpeg && jpeg->is_boolean()) {
        s.encode_jpeg = jpeg->get<bool>();
    }
    if (const Value* iv = member(obj, "interval"); iv && iv->is_number()) {
        s.interval = iv->get<double>();
    }
    s.start_minimized = bool_or(obj, "start_minimized", s.start_minimized);

    s.slideshow_folder = text_or(member(obj, "slideshow_folder"), "");
    s.slideshow_interval_s =
        normalize_slideshow_interval(member_or(obj, "slideshow_interval_s", DEFAULT_INTERVAL));
    s.slideshow_mode = normalize_slideshow_mode(member_or(obj, "slideshow_mode", DEFAULT_MODE));

    // The last style theme; the slideshow theme never counts as one.
    std::string style = trimmed(text_or(member(obj, "style_theme_id"), "")).toStdString();
    const std::string stored_theme = text_or(member(obj, "theme_id"), DEFAULT_THEME_ID);
    if (style.empty() || style == SLIDESHOW_THEME_ID) {
        style = stored_theme == SLIDESHOW_THEME_ID ? DEFAULT_THEME_ID : stored_theme;
    }
    s.style_theme_id = style;
    return s;
}

std::string AppSettings::to_file_text() const {
    const auto text = [](const std::string& v) {
        return Value(v).dump(-1, ' ', false, Value::error_handler_t::replace);
    };
    const auto flag = [](bool v) { return std::string(v ? "true" : "false"); };
    // Python writes the numbers that JSON has no words for as NaN and
    // Infinity, and reads them back; a null would lose the value.
    const auto number = [](double v) -> std::string {
        if (std::isnan(v)) return "NaN";
        if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
        return Value(v).dump();
    };
    const std::string eol = platform::line_break();

    std::string favorites = "[]";
    if (!favorite_theme_ids.empty()) {
        favorites = "[";
        for (std::size_t i = 0; i < favorite_theme_ids.size(); ++i) {
            favorites += (i ? "," : "") + eol + "    " + text(favorite_theme_ids[i]);
        }
        favorites += eol + "  ]";
    }
    const std::pair<const char*, std::string> members[] = {
        {"theme_id", text(theme_id)},
        {"language", text(language)},
        {"favorite_theme_ids", favorites},
        {"autostart", flag(autostart)},
        {"auto_run", flag(auto_run)},
        {"live_preview", flag(live_preview)},
        {"orientation", std::to_string(orientation)},
        {"encode_jpeg", encode_jpeg ? flag(*encode_jpeg) : "null"},
        {"interval", number(interval)},
        {"start_minimized", flag(start_minimized)},
        {"slideshow_folder", text(slideshow_folder)},
        {"slideshow_interval_s", number(slideshow_interval_s)},
        {"slideshow_mode", text(slideshow_mode)},
        {"style_theme_id", text(style_theme_id)},
    };
    std::string out = "{";
    bool first = true;
    for (const auto& [name, value] : members) {
        out += (first ? "" : ",") + eol + "  \"" + name + "\": " + value;
        first = false;
    }
    return out + eol + "}";
}

QString settings_folder() {
    const QString dir = QDir::home().filePath(QStringLiteral("AppData/Roaming/") + APP_NAME);
    std::error_code ec;
    std::filesystem::create_directories(QFileInfo(dir).filesystemAbsoluteFilePath(), ec);
    if (ec || !QFileInfo(dir).isDir()) {
        const std::string reason = ec ? ec.message() : "not a folder";
        throw SettingsError("Cannot create the settings folder " +
                            QDir::toNativeSeparators(dir).toStdString() + ": " + reason);
    }
    return dir;
}

QString AppSettings::_settings_path() {
    return QDir(settings_folder()).filePath(QStringLiteral("settings.json"));
}

std::optional<QString> keep_damaged_file(const QString& path) {
    if (!QFileInfo::exists(path)) return std::nullopt;
    const QString bad = path + QStringLiteral(".bad");
    QFile::remove(bad);
    QFile damaged(path);
    if (!damaged.rename(bad)) {
        throw SettingsError("Cannot keep the damaged " +
                            QDir::toNativeSeparators(path).toStdString() + " as " +
                            QDir::toNativeSeparators(bad).toStdString() + ": " +
                            damaged.errorString().toStdString());
    }
    return bad;
}

void write_file_safely(const QString& path, const QByteArray& bytes) {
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
        if (n <= 0) {
            const QString reason = file.errorString();
            file.cancelWriting();
            fail(n < 0 ? reason : QStringLiteral("short write"));
        }
        done += n;
    }
    if (!file.commit()) fail(file.errorString());
}

std::optional<QString> AppSettings::save() {
    const QString path = _settings_path();
    const QByteArray bytes = QByteArray::fromStdString(to_file_text());
    // The damaged file may hold favourites and choices that only editing
    // the file can set: it moves aside before anything replaces it, and the
    // save fails rather than lose it.
    std::optional<QString> kept;
    if (damaged_on_disk) kept = keep_damaged_file(path);
    write_file_safely(path, bytes);
    damaged_on_disk = false;
    return kept;
}

AppSettings AppSettings::from_file_bytes(std::string_view bytes) {
    // Windows editors like to put a byte-order mark in front; it says
    // nothing that UTF-8 needs.
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (bytes.starts_with(BOM)) bytes.remove_prefix(BOM.size());
    return from_json(parse_json(bytes));
}

QByteArray read_up_to(QFile& file, qint64 cap) {
    QByteArray bytes = file.read(std::min(file.size(), cap) + 1);
    if (bytes.size() <= cap && !file.atEnd()) bytes += file.read(cap + 1 - bytes.size());
    return bytes;
}

AppSettings AppSettings::load() {
    const QString path = _settings_path();
    if (!QFileInfo(path).isFile()) {
        AppSettings defaults;
        defaults.save();
        return defaults;
    }
    AppSettings damaged;
    damaged.damaged_on_disk = true;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.size() > MAX_FILE_BYTES) return damaged;
        const QByteArray bytes = read_up_to(file, MAX_FILE_BYTES);
        if (bytes.size() > MAX_FILE_BYTES) return damaged;
        return from_file_bytes(std::string_view(bytes.constData(), bytes.size()));
    } catch (const std::exception&) {
        return damaged;
    }
}

}  // namespace lumetra
