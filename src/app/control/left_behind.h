#pragma once

#include <QPointer>
#include <QThread>

#include <memory>
#include <vector>

namespace lumetra {

class StreamWorker;

// Threads given up on: a preview or a discovery stuck in a theme script, a
// stream that did not stop within its bounded wait. Nothing waits for them.
// A thread that ends after all is deleted; one that never ends is left to
// the process's end, together with everything it still uses.
//
// GUI thread only.
class LeftBehind {
public:
    LeftBehind() = default;
    // Running threads are let go of, never destroyed: destroying a running
    // QThread ends the process.
    ~LeftBehind();

    LeftBehind(const LeftBehind&) = delete;
    LeftBehind& operator=(const LeftBehind&) = delete;

    // A thread owned by a QObject parent, which deletes it once it ends.
    void add(QThread* thread);
    // A stream worker, owned here until `release_stream` says it ended.
    void add_stream(std::unique_ptr<StreamWorker> worker);
    // The worker ended after all: it is deleted from the event loop. False
    // when it is not one of these.
    bool release_stream(StreamWorker* worker);

    // True while one of these threads still runs.
    bool running() const;

private:
    std::vector<QPointer<QThread>> _threads;
    std::vector<std::unique_ptr<StreamWorker>> _streams;
};

}  // namespace lumetra
