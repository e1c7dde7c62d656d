#include "app/control/theme_library.h"

#include "app/control/theme_folder_watch.h"
#include "app/core/text/i18n.h"
#include "app/platform/clock.h"
#include "app/platform/os.h"
#include "app/script/deadline.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace lumetra {

ThemeLibrary::ThemeLibrary(bool watch_folder, QObject* parent)
    : QObject(parent), _watch_folder(watch_folder) {
    _watch_timer.setInterval(WATCH_INTERVAL_MS);
    connect(&_watch_timer, &QTimer::timeout, this, &ThemeLibrary::watch_threads);
}

ThemeLibrary::~ThemeLibrary() {
    _watch_timer.stop();
    // A discovery thread stuck in a script outlives the library: it is left
    // to the process's end rather than destroyed while it runs.
    if (_discovery_worker && _discovery_worker->isRunning()) _discovery_worker->setParent(nullptr);
}

void ThemeLibrary::start() {
    // Watched from before the first discovery, so that a change made while
    // it runs is loaded after it; a folder that does not exist yet (the
    // user's, at the first start) is watched once that discovery made it.
    const QStringList folders = theme_cache().theme_folders();
    if (std::all_of(folders.begin(), folders.end(),
                    [](const QString& f) { return QFileInfo(f).isDir(); })) {
        _make_folder_watch();
    }
    _watch_timer.start();
    _start_discovery();
}

bool ThemeLibrary::rescan() {
    if (_shut_down) return false;
    if (loading()) {
        _rescan_queued = true;
        return false;
    }
    _rescan_running = true;
    _start_discovery();
    return true;
}

void ThemeLibrary::refresh() {
    if (!_shut_down) _start_discovery();
}

void ThemeLibrary::when_ready(std::function<void()> action) {
    if (_ready) {
        if (action) action();
        return;
    }
    _when_ready = std::move(action);
}

void ThemeLibrary::set_rescan_gate(std::function<bool()> may_rescan) {
    _may_rescan = std::move(may_rescan);
}

void ThemeLibrary::shutdown() {
    _shut_down = true;
    _folder_watch.reset();
    _watch_timer.stop();
}

bool ThemeLibrary::has_running_threads() const {
    return (_discovery_worker && _discovery_worker->isRunning()) || _left_behind.running();
}

DiscoveryWorker* ThemeLibrary::_new_worker(int generation) {
    auto* w = new DiscoveryWorker(_discovery, generation, this);
    connect(w, &QThread::finished, this, [this, w] {
        _on_discovery_finished(w);
        w->deleteLater();
    });
    _discovery_worker = w;
    return w;
}

void ThemeLibrary::_start_discovery() {
    if (_discovery || _shut_down) return;
    _discovery = std::make_shared<DiscoveryProgress>();
    DiscoveryWorker* w = _new_worker(0);
    Q_EMIT loading_started();
    w->start();
}

void ThemeLibrary::_on_discovery_finished(DiscoveryWorker* finished) {
    if (!_discovery) return;
    DiscoveryResult result;
    std::vector<QString> files;
    std::vector<QString> error_files;
    QStringList entries;
    {
        std::lock_guard lock(_discovery->mutex);
        // A thread left behind that ends after all: its work was redone.
        if (finished->generation() != _discovery->generation || !_discovery->done) return;
        result = std::move(_discovery->result);
        files = std::move(_discovery->theme_files);
        error_files = std::move(_discovery->error_files);
        entries = _discovery->entries;
        if (!_discovery->failure.isEmpty())
            result.errors.push_back(_discovery->failure.toStdString());
    }
    _discovery.reset();
    _discovery_worker = nullptr;
    const bool live = std::exchange(_reload_running, false);
    if (live) {
        _keep_last_good(result, files, error_files, entries);
    } else {
        // Any other discovery is a fresh look: a failing script costs its
        // entry, as it does at start-up.
        _kept_errors.clear();
    }
    _themes_by_file.clear();
    for (std::size_t i = 0; i < result.themes.size() && i < files.size(); ++i) {
        _themes_by_file[files[i]].push_back(result.themes[i]);
    }
    theme_cache().commit(std::move(result));
    // Loading every theme leaves much of the C heap free again; a program
    // that runs for days gives that back instead of keeping it resident.
    platform::release_free_heap();

    Load kind = Load::Refresh;
    if (!_ready) {
        _ready = true;
        if (!_folder_watch) _make_folder_watch();
        kind = Load::First;
    } else if (live) {
        kind = Load::Reload;
    } else if (std::exchange(_rescan_running, false)) {
        kind = Load::Rescan;
    }
    Q_EMIT loaded(kind);
    if (kind == Load::First && _when_ready) std::exchange(_when_ready, nullptr)();
    _run_queued();
}

void ThemeLibrary::_run_queued() {
    if (_discovery || _shut_down) return;
    const bool may_rescan = !_may_rescan || _may_rescan();
    if (_rescan_queued && may_rescan) {
        // A rescan loads every script afresh, the changes that came
        // meanwhile included.
        _rescan_queued = false;
        _reload_queued = false;
        _rescan_running = true;
        _start_discovery();
        return;
    }
    _rescan_queued = false;
    if (std::exchange(_reload_queued, false)) {
        _reload_running = true;
        _start_discovery();
    }
}

void ThemeLibrary::_make_folder_watch() {
    if (!_watch_folder || _shut_down) return;
    _folder_watch = std::make_unique<ThemeFolderWatch>(theme_cache().theme_folders());
    connect(_folder_watch.get(), &ThemeFolderWatch::scripts_changed, this,
            &ThemeLibrary::_on_scripts_changed);
}

void ThemeLibrary::_on_scripts_changed() {
    if (_shut_down) return;
    // One discovery at a time: a change during one is loaded by one more
    // after it, however many changes came meanwhile.
    if (loading()) {
        _reload_queued = true;
        return;
    }
    _reload_running = true;
    _start_discovery();
}

void ThemeLibrary::_keep_last_good(DiscoveryResult& result, std::vector<QString>& files,
                                   const std::vector<QString>& error_files,
                                   const QStringList& entries) {
    std::map<QString, std::size_t> first_error;
    for (std::size_t i = 0; i < error_files.size() && i < result.errors.size(); ++i) {
        if (!error_files[i].isEmpty()) first_error.emplace(error_files[i], i);
    }
    std::map<QString, std::vector<ThemeHandle>> now;
    for (std::size_t i = 0; i < result.themes.size() && i < files.size(); ++i) {
        now[files[i]].push_back(result.themes[i]);
    }

    std::vector<ThemeHandle> themes;
    std::vector<QString> kept_files;
    std::map<QString, std::pair<std::string, std::string>> kept;
    for (const QString& entry : entries) {
        const auto failed = first_error.find(entry);
        const auto before = _themes_by_file.find(entry);
        const bool keep = failed != first_error.end() && before != _themes_by_file.end() &&
                          !before->second.empty();
        const auto& take = keep ? before->second : now[entry];
        for (const ThemeHandle& theme : take) {
            themes.push_back(theme);
            kept_files.push_back(entry);
        }
        if (!keep) continue;
        // "file.py: message" with the place it arose, when Python said.
        const std::size_t i = failed->second;
        std::string message = result.errors[i];
        const std::string prefix = entry.toStdString() + ": ";
        if (message.rfind(prefix, 0) == 0) message.erase(0, prefix.size());
        const std::string& where =
            i < result.error_locations.size() ? result.error_locations[i] : std::string();
        kept[entry] = {where.empty() ? entry.toStdString() : where, message};
    }
    result.themes = std::move(themes);
    files = std::move(kept_files);
    _kept_errors = std::move(kept);
}

void ThemeLibrary::watch_threads() {
    if (!_discovery) return;
    const double now = clock().monotonic_s();
    bool restart = false;
    bool blocked = false;
    int generation = 0;
    {
        std::lock_guard lock(_discovery->mutex);
        const double since = _discovery->entry_started_s;
        if (since > 0.0 && now - since >= LOAD_DEADLINE_S + script::STUCK_GRACE_S) {
            if (script::interpreter_blocked()) {
                blocked = true;
            } else {
                // Stuck in C code without Python's lock: the next scripts
                // load on a new thread.
                generation = ++_discovery->generation;
                const QString& entry = _discovery->entries[_discovery->next];
                _discovery->result.errors.push_back(entry.toStdString() + ": " +
                                                    i18n::t("load_not_responding"));
                _discovery->result.error_locations.emplace_back();
                _discovery->error_files.push_back(entry);
                ++_discovery->next;
                _discovery->entry_started_s = 0.0;
                restart = true;
            }
        }
    }
    if (blocked) Q_EMIT interpreter_busy();
    if (!restart) return;
    _left_behind.add(_discovery_worker);
    _new_worker(generation)->start();
}

}  // namespace lumetra
