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

    QString themes_path() const;
    std::vector<std::string> last_errors() const;

    // Points discovery at another folder (tests, lumetra-theme --themes).
    // An empty path restores the application root's `themes`.
    void set_themes_path(const QString& path);

    // Every "*.py" entry in discovery order: lower-cased names compared in
    // code-point order, as Windows orders paths.
    static QStringList script_entries(const QString& folder);

    // The module name a script runs under.
    static std::string module_name(const QString& file_name);

    // A discovery in steps, for callers that run it on a thread of their
    // own and must be able to leave a script stuck in C code behind:
    // the entries to load (creating the folder), one entry's load (under
    // the GIL and LOAD_DEADLINE_S), and the result made the cache's.
    QStringList discovery_entries();
    static void load_entry(const QString& folder, const QString& file_name, DiscoveryResult& out);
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
