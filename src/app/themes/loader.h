#pragma once

#include "app/themes/theme.h"

#include <QString>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumetra {

// No theme at all could be loaded. Callers catch it by type; its text names
// the folder, the scripts found there and the first load errors.
class NoThemesError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How long one script may take to load (run its top level and create its
// theme objects) before it is interrupted and becomes a load error. Loading
// imports Pillow and fonts the first time; a few seconds cover a slow disk.
constexpr double LOAD_DEADLINE_S = 5.0;

// The themes and error lines of one discovery, in discovery order.
struct DiscoveryResult {
    std::vector<ThemeHandle> themes;
    std::vector<std::string> errors;
    // For each error line, "file.py:LINE" where it arose, or "".
    std::vector<std::string> error_locations;
};

// The theme cache: the theme objects of the last discovery, in discovery
// order, and that discovery's error lines. Discovery runs on the GUI thread;
// reads are safe from any thread (scripts may call get_theme while a worker
// renders). The GIL is taken only while no lock of this class is held.
class ThemeCache {
public:
    // A copy of the cached list; discovers first when nothing is cached yet
    // or `force` is set.
    std::vector<ThemeHandle> discover_themes(bool force = false);
    std::vector<ThemeHandle> all_themes(bool force = false) { return discover_themes(force); }

    // The theme with that id, else the first one; NoThemesError when the
    // cache is empty.
    ThemeHandle get_theme(const std::string& theme_id);

    // The shipped themes folder (the application root's `themes`), or the
    // one folder that set_themes_path chose.
    QString themes_path() const;
    // Where a user's own themes go: the user's themes folder (paths.h), or
    // the one folder that set_themes_path chose.
    QString user_themes_path() const;
    // The folders a discovery reads, in order: the shipped folder, then the
    // user's; only the chosen one after set_themes_path.
    QStringList theme_folders() const;
    std::vector<std::string> last_errors() const;

    // Points discovery at one folder alone (tests, lumetra-theme --themes).
    // An empty path restores the shipped and the user's folders.
    void set_themes_path(const QString& path);

    // Every "*.py" entry in discovery order: lower-cased names compared in
    // code-point order, as Windows orders paths.
    static QStringList script_entries(const QString& folder);

    // The module name a script runs under. Scripts of the same name in two
    // folders (an entry given as a full path) get names of their own.
    static std::string module_name(const QString& file_name);

    // A discovery in steps, for callers that run it on a thread of their
    // own and must be able to leave a script stuck in C code behind:
    // the entries to load (creating the folders), one entry's load (under
    // the GIL and LOAD_DEADLINE_S), and the result made the cache's.
    //
    // With one folder an entry is a file name in it; with two it is the
    // script's full path, which then also begins its error lines, so that
    // they say which folder the script is in. `load_entry` takes either.
    QStringList discovery_entries();
    static void load_entry(const QString& folder, const QString& file_name, DiscoveryResult& out);
    // Makes `result` the cache's. A theme whose id a theme of a later folder
    // (the user's) also has is listed once: the later folder's object takes
    // the place of the earlier one.
    void commit(DiscoveryResult result);

private:
    std::string _no_themes_text() const;

    mutable std::mutex _mutex;
    std::optional<std::vector<ThemeHandle>> _cache;
    std::vector<std::string> _errors;
    QString _folder_override;
};

// The process-wide cache.
ThemeCache& theme_cache();

}  // namespace lumetra
