/*
 * Lets a thread give up a Python reference without blocking on the GIL: the pointer joins a
 * mutex-guarded queue, which one detached thread empties and deletes under the GIL.
 */
#include "app/script/gil_deleter.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace lumetra::script {

namespace {

// Never destroyed: its thread may be waiting for the GIL when the process
// ends.
class Releaser {
public:
    static Releaser& instance() {
        static Releaser* r = new Releaser;
        return *r;
    }

    void add(pybind11::object* p) {
        {
            std::lock_guard lock(_mutex);
            _pending.push_back(p);
        }
        _cv.notify_one();
    }

private:
    Releaser() {
        std::thread([this] { _run(); }).detach();
    }

    void _run() {
        for (;;) {
            std::vector<pybind11::object*> batch;
            {
                std::unique_lock lock(_mutex);
                _cv.wait(lock, [this] { return !_pending.empty(); });
                // Taking the whole queue lets the mutex go before the GIL is awaited; holding both
                // would make add() block behind a script that keeps the GIL.
                batch.swap(_pending);
            }
            pybind11::gil_scoped_acquire gil;
            for (pybind11::object* p : batch) delete p;
        }
    }

    std::mutex _mutex;
    std::condition_variable _cv;
    std::vector<pybind11::object*> _pending;
};

}  // namespace

void release_later(pybind11::object* p) {
    Releaser::instance().add(p);
}

}  // namespace lumetra::script
