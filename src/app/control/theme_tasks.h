#pragma once

// Work on theme scripts that the window hands to threads of its own, so
// that the GUI thread never waits for the interpreter: discovering the
// themes, and calling the slideshow hooks in the order they were pushed.

#include "app/core/settings/settings.h"
#include "app/themes/loader.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QThread>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace lumetra {

// One discovery, shared between the window and the thread that runs it.
// A thread whose script got stuck in C code is left behind and a new one
// goes on with the next script; `generation` tells the old one that its
// results no longer count.
struct DiscoveryProgress {
    std::mutex mutex;
    int generation = 0;
    bool listed = false;
    QString folder;
    QStringList entries;
    int next = 0;
    // Clock time at which the script `entries[next]` began loading; 0 while
    // none loads.
    double entry_started_s = 0.0;
    DiscoveryResult result;
    // The script each of `result.themes` came from, and each error line's
    // script ("" for a failure of the folder itself).
    std::vector<QString> theme_files;
    std::vector<QString> error_files;
    bool done = false;
    QString failure;  // the folder could not be made or read
};

class DiscoveryWorker : public QThread {
    Q_OBJECT

public:
    DiscoveryWorker(std::shared_ptr<DiscoveryProgress> progress, int generation,
                    QObject* parent = nullptr);
    int generation() const { return _generation; }

protected:
    void run() override;

private:
    std::shared_ptr<DiscoveryProgress> _progress;
    const int _generation;
};

// Calls the themes' slideshow hooks on one thread, one call after another
// in the order they were pushed, so that the settings pushed last are the
// ones a theme ends with. A failing hook is reported through `failed`.
class HookRunner : public QObject {
    Q_OBJECT

public:
    explicit HookRunner(QObject* parent = nullptr);
    // Tells the thread to end after the calls already pushed; never waits.
    ~HookRunner() override;

    void push(const ThemeHandle& theme, const AppSettings& settings);
    // True while calls are queued or one runs.
    bool busy() const;

Q_SIGNALS:
    void failed(const QString& message);

private:
    struct Queue {
        std::mutex mutex;
        std::condition_variable cv;
        std::deque<std::pair<ThemeHandle, AppSettings>> calls;
        bool running = false;
        bool closing = false;
    };
    static void _run(std::shared_ptr<Queue> queue, HookRunner* owner,
                     std::shared_ptr<std::mutex> owner_mutex, std::shared_ptr<bool> owner_alive);

    std::shared_ptr<Queue> _queue;
    // The thread reports only while the runner exists.
    std::shared_ptr<std::mutex> _owner_mutex;
    std::shared_ptr<bool> _owner_alive;
};

}  // namespace lumetra
