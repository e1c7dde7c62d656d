#pragma once

#include "app/control/left_behind.h"
#include "app/control/theme_tasks.h"
#include "app/themes/loader.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumetra {

class ThemeFolderWatch;

// The themes of the run: discovery off the GUI thread, the user's rescans,
// and live reload of the watched themes folder, one discovery at a time with
// what came meanwhile queued behind it. Each discovery's result goes into
// the process's theme cache (`theme_cache()`); `loaded` then says which kind
// ended, and the window refills what it shows from the cache.
//
// A live reload keeps the last good objects of a script that fails now,
// with the error, so that a stream or preview of it draws on. A script
// stuck in C code while it loads is left behind on its thread and the next
// scripts load on a new one.
//
// GUI thread only; the scripts run on discovery threads.
class ThemeLibrary : public QObject {
    Q_OBJECT

public:
    // What the discovery that ended was for.
    enum class Load {
        First,    // the one at start-up
        Rescan,   // the user pressed Rescan
        Reload,   // the watched folder changed
        Refresh,  // any other fresh look, such as after a favourite toggle
    };
    Q_ENUM(Load)

    // How often running discoveries are looked at for a stuck script.
    static constexpr int WATCH_INTERVAL_MS = 250;

    // With `watch_folder`, the themes folder is watched and a settled
    // change reloads it.
    explicit ThemeLibrary(bool watch_folder, QObject* parent = nullptr);
    ~ThemeLibrary() override;

    ThemeLibrary(const ThemeLibrary&) = delete;
    ThemeLibrary& operator=(const ThemeLibrary&) = delete;

    // Starts the first discovery, and the watch over a folder that exists
    // (one that does not is watched once the first discovery made it).
    void start();
    // A rescan: at once, or after the running discovery, which may have
    // listed the folder before the change the user expects to see. False
    // when it waits.
    bool rescan();
    // A fresh discovery now, unless one runs already.
    void refresh();

    // The first discovery has ended.
    bool ready() const { return _ready; }
    // A discovery runs.
    bool loading() const { return static_cast<bool>(_discovery); }
    // Runs `action` once, right after the first discovery's `loaded`; at
    // once when that has ended. A later call replaces a waiting one.
    void when_ready(std::function<void()> action);
    // Queued rescans wait while this says false (a stream runs); a queued
    // reload does not.
    void set_rescan_gate(std::function<bool()> may_rescan);

    // The scripts whose last good objects the last live reload kept, by
    // file name: where the error arose ("file.py:LINE", else the file) and
    // its message.
    const std::map<QString, std::pair<std::string, std::string>>& kept_errors() const {
        return _kept_errors;
    }

    // No discovery starts from now on and the folder is no longer watched.
    void shutdown();
    // True while a discovery thread runs, one left behind included.
    bool has_running_threads() const;

    // Looks for a script that has not finished loading within its bounds;
    // the watch timer calls it, tests call it with the fake clock.
    void watch_threads();
    // The watch over the themes folder, while there is one.
    ThemeFolderWatch* folder_watch() const { return _folder_watch.get(); }

Q_SIGNALS:
    void loading_started();
    // The cache holds the new themes; the window refills its list.
    void loaded(lumetra::ThemeLibrary::Load kind);
    // A script holds Python's lock for good: nothing can load or draw.
    void interpreter_busy();

private:
    void _start_discovery();
    void _on_discovery_finished(DiscoveryWorker* finished);
    void _run_queued();
    void _make_folder_watch();
    void _on_scripts_changed();
    // A script that fails now and loaded before keeps its last good
    // objects in `result`, in its place in discovery order; `files` follow.
    void _keep_last_good(DiscoveryResult& result, std::vector<QString>& files,
                         const std::vector<QString>& error_files, const QStringList& entries);
    DiscoveryWorker* _new_worker(int generation);

    const bool _watch_folder;
    bool _ready = false;
    bool _shut_down = false;
    bool _rescan_running = false;  // the running discovery is a rescan
    bool _rescan_queued = false;   // Rescan was pressed while one ran
    bool _reload_running = false;  // the running discovery is a live reload
    bool _reload_queued = false;   // the folder changed while one ran
    std::function<void()> _when_ready;
    std::function<bool()> _may_rescan;
    std::shared_ptr<DiscoveryProgress> _discovery;
    QPointer<DiscoveryWorker> _discovery_worker;
    std::unique_ptr<ThemeFolderWatch> _folder_watch;
    std::map<QString, std::vector<ThemeHandle>> _themes_by_file;
    std::map<QString, std::pair<std::string, std::string>> _kept_errors;
    QTimer _watch_timer;
    LeftBehind _left_behind;
};

}  // namespace lumetra
