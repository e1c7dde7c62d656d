#include "app/themes/loader.h"

#include "app/core/paths.h"
#include "app/core/text/i18n.h"
#include "app/script/deadline.h"
#include "app/script/error_location.h"
#include "app/script/interpreter.h"

#include <pybind11/pybind11.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <map>

namespace py = pybind11;

namespace lumetra {

namespace {

// Keeps script modules apart from every other module name.
constexpr const char* MODULE_PREFIX = "lumetra_theme_";
constexpr int MAX_ERRORS_IN_TEXT = 8;

std::string native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdString();
}

std::string seconds_text(double s) {
    std::string text = std::to_string(s);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// Runs one script in a fresh module and creates its theme objects. Needs
// the GIL.
void load_script(const QString& folder, const QString& file_name, DiscoveryResult& out) {
    const QString path = QDir(folder).filePath(file_name);
    const QString script_folder = QFileInfo(path).absolutePath();
    const std::string mod_name = ThemeCache::module_name(file_name);
    const std::string label = native(file_name);
    bool found = false;
    auto add_error = [&](std::string text, std::string where) {
        out.errors.push_back(label + ": " + std::move(text));
        out.error_locations.push_back(std::move(where));
    };
    script::ScriptDeadline deadline(LOAD_DEADLINE_S);
    try {
        py::module_ sys = py::module_::import("sys");
        py::module_ builtins = py::module_::import("builtins");
        PyObject* raw = PyModule_New(mod_name.c_str());
        if (!raw) throw std::runtime_error("Cannot load theme: " + native(path));
        py::module_ module = py::reinterpret_steal<py::module_>(raw);
        module.attr("__file__") = native(path);
        // Registered before its code runs, so that the script's classes can
        // find their own module (dataclasses, pickling, typing).
        sys.attr("modules")[mod_name.c_str()] = module;

        // The source is compiled afresh on every discovery: no bytecode is
        // read from or written to the themes folder. Reading it through
        // Python keeps the file name in every traceback line.
        py::object source =
            py::module_::import("io").attr("open_code")(native(path)).attr("read")();
        py::object code = builtins.attr("compile")(source, native(path), "exec");
        builtins.attr("exec")(code, module.attr("__dict__"));

        py::object theme_base = py::module_::import("app.themes.base").attr("Theme");
        py::object isabstract = py::module_::import("inspect").attr("isabstract");
        py::list names = builtins.attr("dir")(module);  // sorted by code point
        for (auto name : names) {
            py::object member = module.attr(name);
            if (!PyType_Check(member.ptr())) continue;
            if (member.is(theme_base)) continue;
            if (!PyObject_IsSubclass(member.ptr(), theme_base.ptr())) {
                PyErr_Clear();
                continue;
            }
            if (isabstract(member).cast<bool>()) continue;
            found = true;
            out.themes.emplace_back(member(), script_folder.toStdString());
        }
        if (!found) add_error("未找到 Theme 子类", "");
    } catch (py::error_already_set& e) {
        std::string where = script::error_location(e);
        if (e.matches(script::deadline_exception_type())) {
            add_error(i18n::t("load_timeout", {{"seconds", seconds_text(LOAD_DEADLINE_S)}}),
                      std::move(where));
            return;
        }
        e.restore();
        add_error(python_error_text(true), std::move(where));
    } catch (const ThemeError& e) {
        add_error(e.what(), e.where());
    } catch (const std::exception& e) {
        add_error(e.what(), "");
    }
}

}  // namespace

QStringList ThemeCache::script_entries(const QString& folder) {
    QDir dir(folder);
    QStringList names = dir.entryList(
        {QStringLiteral("*.py")},
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const QString la = a.toLower();
        const QString lb = b.toLower();
        if (la != lb) return la < lb;
        return a < b;
    });
    return names;
}

std::string ThemeCache::module_name(const QString& file_name) {
    const QFileInfo info(file_name);
    const std::string stem = info.completeBaseName().toStdString();
    if (info.isRelative()) return MODULE_PREFIX + stem;
    // The same folder always gives the same name.
    const QByteArray folder = QDir::cleanPath(info.absolutePath()).toUtf8();
    const QByteArray tag =
        QCryptographicHash::hash(folder, QCryptographicHash::Sha1).toHex().left(8);
    return MODULE_PREFIX + tag.toStdString() + "_" + stem;
}

QString ThemeCache::themes_path() const {
    std::lock_guard lock(_mutex);
    return _folder_override.isEmpty() ? themes_dir() : _folder_override;
}

QString ThemeCache::user_themes_path() const {
    {
        std::lock_guard lock(_mutex);
        if (!_folder_override.isEmpty()) return _folder_override;
    }
    const QString user = user_themes_dir();
    return user.isEmpty() ? themes_dir() : user;
}

QStringList ThemeCache::theme_folders() const {
    {
        std::lock_guard lock(_mutex);
        if (!_folder_override.isEmpty()) return {_folder_override};
    }
    return lumetra::theme_folders();
}

void ThemeCache::set_themes_path(const QString& path) {
    std::lock_guard lock(_mutex);
    _folder_override = path;
}

std::vector<std::string> ThemeCache::last_errors() const {
    std::lock_guard lock(_mutex);
    return _errors;
}

QStringList ThemeCache::discovery_entries() {
    const QStringList folders = theme_folders();
    if (folders.size() == 1) {
        const QString& folder = folders.front();
        if (!QDir().mkpath(folder)) {
            throw std::runtime_error("Cannot create the themes folder " + native(folder));
        }
        QStringList out;
        for (const QString& name : script_entries(folder)) {
            if (!name.startsWith('_')) out << name;
        }
        return out;
    }
    // An installed program's folder is not the user's to write, and a home
    // that cannot take a folder leaves the shipped themes: a folder that
    // cannot be made is passed by, as long as one of them is there.
    QStringList out;
    bool any = false;
    for (const QString& folder : folders) {
        if (!QDir().mkpath(folder) && !QFileInfo(folder).isDir()) continue;
        any = true;
        const QDir dir(folder);
        for (const QString& name : script_entries(folder)) {
            if (!name.startsWith('_')) out << dir.absoluteFilePath(name);
        }
    }
    if (!any) throw std::runtime_error("Cannot create the themes folder " + native(folders.back()));
    return out;
}

void ThemeCache::load_entry(const QString& folder, const QString& file_name, DiscoveryResult& out) {
    // The first discovery is what needs Python; starting it here keeps
    // callers from having to remember.
    script::start_interpreter();
    py::gil_scoped_acquire gil;
    load_script(folder, file_name, out);
}

namespace {

// A theme of a later folder takes the place of the themes of earlier
// folders that have its id; themes of one folder with the same id all stay
// (the lookup takes the first).
void settle_overrides(std::vector<ThemeHandle>& themes, const QStringList& folders) {
    if (folders.size() < 2) return;
    auto rank = [&](const ThemeHandle& t) {
        const QString folder = QDir::cleanPath(QString::fromStdString(t.info().folder));
        for (qsizetype i = folders.size() - 1; i > 0; --i) {
            if (QDir::cleanPath(folders[i]) == folder) return static_cast<int>(i);
        }
        return 0;
    };
    std::map<std::string, int> top;
    for (const ThemeHandle& t : themes) {
        int& best = top.try_emplace(t.id(), 0).first->second;
        best = std::max(best, rank(t));
    }
    std::vector<ThemeHandle> out;
    std::map<std::string, std::size_t> winner;  // id -> index in `themes`, once moved up
    for (std::size_t i = 0; i < themes.size(); ++i) {
        const ThemeHandle& t = themes[i];
        const int best = top[t.id()];
        const int own = rank(t);
        if (own == best) {
            const auto moved = winner.find(t.id());
            if (moved == winner.end() || moved->second != i) out.push_back(t);
            continue;
        }
        // Overridden: the first theme of the winning folder stands here.
        if (winner.count(t.id())) continue;
        for (std::size_t j = i + 1; j < themes.size(); ++j) {
            if (themes[j].id() == t.id() && rank(themes[j]) == best) {
                winner[t.id()] = j;
                out.push_back(themes[j]);
                break;
            }
        }
    }
    themes = std::move(out);
}

}  // namespace

void ThemeCache::commit(DiscoveryResult result) {
    settle_overrides(result.themes, theme_folders());
    std::optional<std::vector<ThemeHandle>> old;
    {
        std::lock_guard lock(_mutex);
        old = std::move(_cache);
        _cache = std::move(result.themes);
        _errors = std::move(result.errors);
    }
    // `old` is released here, outside the lock; the handles leave their
    // Python objects to a thread that may wait for the GIL.
}

std::vector<ThemeHandle> ThemeCache::discover_themes(bool force) {
    {
        std::lock_guard lock(_mutex);
        if (_cache && !force) return *_cache;
    }
    const QString folder = theme_folders().front();
    DiscoveryResult result;
    for (const QString& name : discovery_entries()) load_entry(folder, name, result);
    commit(std::move(result));
    std::lock_guard lock(_mutex);
    return *_cache;
}

ThemeHandle ThemeCache::get_theme(const std::string& theme_id) {
    const std::vector<ThemeHandle> themes = all_themes();
    if (themes.empty()) throw NoThemesError(_no_themes_text());
    for (const ThemeHandle& t : themes) {
        if (t.id() == theme_id) return t;
    }
    return themes.front();
}

std::string ThemeCache::_no_themes_text() const {
    const QStringList folders = theme_folders();
    QStringList shown;
    for (const QString& folder : folders) shown << QDir::toNativeSeparators(folder);
    std::string text =
        "未在 " + shown.join(QStringLiteral(" 或 ")).toStdString() + " 加载到可用风格模板。\n";
    QStringList found;
    for (const QString& folder : folders) {
        for (const QString& name : script_entries(folder)) {
            if (name.startsWith('_')) continue;
            found << (folders.size() == 1 ? name
                                          : QDir::toNativeSeparators(QDir(folder).filePath(name)));
        }
    }
    std::sort(found.begin(), found.end());  // plain code-point order here
    if (found.isEmpty()) {
        text += "目录下没有 .py 文件";
    } else {
        text += "已找到文件: " + found.join(QStringLiteral(", ")).toStdString();
    }
    const auto errors = last_errors();
    if (!errors.empty()) {
        text += "\n加载失败:";
        for (size_t i = 0; i < errors.size() && i < MAX_ERRORS_IN_TEXT; ++i) {
            text += "\n- " + errors[i];
        }
    }
    return text;
}

ThemeCache& theme_cache() {
    static ThemeCache* cache = new ThemeCache;  // never destroyed: it holds Python objects
    return *cache;
}

}  // namespace lumetra
