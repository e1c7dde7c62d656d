/*
 * Runs theme scripts on threads of their own. A discovery worker walks a shared list of entries,
 * loads each one outside the mutex and publishes its themes and errors under it; it compares
 * generations after taking the lock, so a replaced worker stops without adding results. The hook
 * runner feeds a detached thread through a queue that both co-own, so pushed calls can still run
 * after the runner is destroyed.
 */
#include "app/control/theme_tasks.h"

#include "app/platform/clock.h"

#include <exception>
#include <thread>

namespace lumetra {

DiscoveryWorker::DiscoveryWorker(std::shared_ptr<DiscoveryProgress> progress, int generation,
                                 QObject* parent)
    : QThread(parent), _progress(std::move(progress)), _generation(generation) {}

void DiscoveryWorker::run() {
    DiscoveryProgress& p = *_progress;
    try {
        {
            std::lock_guard lock(p.mutex);
            if (p.generation != _generation) return;
            // A replacement worker finds the list already made and goes on at `next`, so indexes
            // into `entries` keep their meaning for the whole discovery.
            if (!p.listed) {
                p.folder = theme_cache().themes_path();
                p.entries = theme_cache().discovery_entries();
                p.listed = true;
            }
        }
        for (;;) {
            QString folder;
            QString name;
            {
                std::lock_guard lock(p.mutex);
                if (p.generation != _generation) return;
                if (p.next >= p.entries.size()) break;
                folder = p.folder;
                name = p.entries[p.next];
                p.entry_started_s = clock().monotonic_s();
            }
            DiscoveryResult one;
            // No lock is held here: the script may take long or never return, and the GUI thread
            // needs this mutex to notice that.
            ThemeCache::load_entry(folder, name, one);
            std::lock_guard lock(p.mutex);
            // If the entry was given up during the load, its error is already recorded and `next`
            // has moved on, so nothing may be added here.
            if (p.generation != _generation) return;
            for (auto& t : one.themes) {
                p.result.themes.push_back(std::move(t));
                p.theme_files.push_back(name);
            }
            for (std::size_t i = 0; i < one.errors.size(); ++i) {
                p.result.errors.push_back(std::move(one.errors[i]));
                // A missing location becomes an empty string to keep the error lists in step: two
                // errors with one location give that location and "".
                p.result.error_locations.push_back(
                    i < one.error_locations.size() ? std::move(one.error_locations[i]) : "");
                p.error_files.push_back(name);
            }
            p.entry_started_s = 0.0;
            ++p.next;
        }
        std::lock_guard lock(p.mutex);
        if (p.generation == _generation) p.done = true;
    } catch (const std::exception& e) {
        std::lock_guard lock(p.mutex);
        if (p.generation != _generation) return;
        p.failure = QString::fromUtf8(e.what());
        p.entry_started_s = 0.0;
        p.done = true;
    }
}

HookRunner::HookRunner(QObject* parent)
    : QObject(parent),
      _queue(std::make_shared<Queue>()),
      _owner_mutex(std::make_shared<std::mutex>()),
      _owner_alive(std::make_shared<bool>(true)) {
    std::thread(&HookRunner::_run, _queue, this, _owner_mutex, _owner_alive).detach();
}

HookRunner::~HookRunner() {
    {
        // Waits for a report under way; later failures see the flag and leave the destroyed owner
        // alone.
        std::lock_guard lock(*_owner_mutex);
        *_owner_alive = false;
    }
    {
        std::lock_guard lock(_queue->mutex);
        _queue->closing = true;
    }
    _queue->cv.notify_all();
}

void HookRunner::push(const ThemeHandle& theme, const AppSettings& settings) {
    if (!theme.info().has_slideshow_hook) return;
    {
        std::lock_guard lock(_queue->mutex);
        _queue->calls.emplace_back(theme, settings);
    }
    _queue->cv.notify_all();
}

bool HookRunner::busy() const {
    std::lock_guard lock(_queue->mutex);
    return _queue->running || !_queue->calls.empty();
}

void HookRunner::_run(std::shared_ptr<Queue> queue, HookRunner* owner,
                      std::shared_ptr<std::mutex> owner_mutex, std::shared_ptr<bool> owner_alive) {
    for (;;) {
        std::pair<ThemeHandle, AppSettings> call;
        {
            std::unique_lock lock(queue->mutex);
            // Cleared and set under the lock that guards the queue, so busy() sees no gap between
            // taking a call and running it.
            queue->running = false;
            queue->cv.wait(lock, [&] { return queue->closing || !queue->calls.empty(); });
            // An empty queue after the wait means closing; calls still queued are run first.
            if (queue->calls.empty()) return;
            call = std::move(queue->calls.front());
            queue->calls.pop_front();
            queue->running = true;
        }
        try {
            call.first.apply_slideshow_settings(call.second);
        } catch (const std::exception& e) {
            std::lock_guard lock(*owner_mutex);
            if (*owner_alive) Q_EMIT owner->failed(QString::fromUtf8(e.what()));
        }
    }
}

}  // namespace lumetra
