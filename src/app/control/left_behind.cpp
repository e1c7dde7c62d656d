/*
 * Keeps hold of threads that outlived their wait: stream workers are owned here, other threads
 * only tracked through pointers that turn null once the thread is deleted.
 */
#include "app/control/left_behind.h"

#include "app/core/stream/stream_worker.h"

#include <algorithm>

namespace lumetra {

LeftBehind::~LeftBehind() {
    for (auto& w : _streams) {
        // Giving up ownership leaves the running worker alive; ended ones are deleted with the
        // vector.
        if (w && w->isRunning()) (void)w.release();
    }
    for (const auto& t : _threads) {
        // Without a parent, the thread is not deleted when that parent is destroyed.
        if (t && t->isRunning()) t->setParent(nullptr);
    }
}

void LeftBehind::add(QThread* thread) {
    if (!thread) return;
    std::erase_if(_threads, [](const QPointer<QThread>& t) { return t.isNull(); });
    _threads.emplace_back(thread);
}

void LeftBehind::add_stream(std::unique_ptr<StreamWorker> worker) {
    if (worker) _streams.push_back(std::move(worker));
}

bool LeftBehind::release_stream(StreamWorker* worker) {
    const auto at = std::find_if(_streams.begin(), _streams.end(),
                                 [worker](const auto& w) { return w.get() == worker; });
    if (at == _streams.end()) return false;
    // Released first, so that erase destroys an empty pointer and not the worker.
    at->release()->deleteLater();
    _streams.erase(at);
    return true;
}

bool LeftBehind::running() const {
    const auto runs = [](const QThread* t) { return t && t->isRunning(); };
    return std::any_of(_streams.begin(), _streams.end(),
                       [&](const auto& w) { return runs(w.get()); }) ||
           std::any_of(_threads.begin(), _threads.end(),
                       [&](const QPointer<QThread>& t) { return runs(t.data()); });
}

}  // namespace lumetra
