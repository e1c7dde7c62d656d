/*
 * Interrupts Python calls that overrun their deadline. A `ScriptDeadline` registers an entry with
 * the shared `Watchdog` and withdraws it on destruction. In between, one thread queues overdue
 * entries and a second takes the GIL and raises the exception in the entry's thread. The GIL is
 * taken before `_mutex`, never while holding it; the reverse order could deadlock with `add` or
 * `remove`, whose callers hold the GIL.
 */
#include "app/script/deadline.h"

#include "app/platform/clock.h"

#include <pybind11/pybind11.h>

#include <pythread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace lumetra::script {

namespace {

// The watchdog looks at the deadlines this often, in real time, while any
// call is watched; it sleeps without a time-out while none is.
constexpr auto WATCH_POLL = std::chrono::milliseconds(10);

PyObject* g_deadline_type = nullptr;  // created once under the GIL, never freed

}  // namespace

// Shared by the guard, the entry list and the queue, so a queued entry outlives its guard. Once
// added, its changing fields are accessed under the watchdog's `_mutex`. `queued` keeps an entry
// from being in the queue twice.
struct ScriptDeadline::Entry {
    unsigned long thread_id = 0;
    double next_due_s = 0.0;
    bool active = true;
    bool interrupted = false;
    bool queued = false;
};

namespace {

// Never destroyed: its threads run until the process ends and may be
// waiting for the GIL when it does.
class Watchdog {
public:
    static Watchdog& instance() {
        static Watchdog* w = new Watchdog;
        return *w;
    }

    void add(const std::shared_ptr<ScriptDeadline::Entry>& e) {
        {
            std::lock_guard lock(_mutex);
            _entries.push_back(e);
        }
        _watch_cv.notify_all();
    }

    // Needs the GIL, so that the interrupter cannot be between its check
    // and its delivery.
    void remove(const std::shared_ptr<ScriptDeadline::Entry>& e) {
        std::lock_guard lock(_mutex);
        // The queue may still hold this entry; clearing `active` makes the interrupter drop it.
        e->active = false;
        std::erase(_entries, e);
        // An interruption that arrived after the script's last bytecode
        // would otherwise hit this thread's next call.
        if (e->interrupted) PyThreadState_SetAsyncExc(e->thread_id, nullptr);
    }

    bool interrupted(const ScriptDeadline::Entry& e) {
        std::lock_guard lock(_mutex);
        return e.interrupted;
    }

    // Zero means the interrupter is not waiting for the GIL. If it began waiting at 20.0 s, this
    // turns true at 21.0 s.
    bool blocked() const {
        const double since = _gil_wait_since.load();
        return since > 0.0 && clock().monotonic_s() - since >= STUCK_GRACE_S;
    }

private:
    Watchdog() {
        std::thread([this] { _watch(); }).detach();
        std::thread([this] { _interrupt(); }).detach();
    }

    void _watch() {
        std::unique_lock lock(_mutex);
        for (;;) {
            if (_entries.empty()) {
                _watch_cv.wait(lock);
                continue;
            }
            // Waiting releases `_mutex`. An early wake-up does no harm, since each deadline is
            // compared with the clock again.
            _watch_cv.wait_for(lock, WATCH_POLL);
            const double now = clock().monotonic_s();
            bool due = false;
            for (const auto& e : _entries) {
                if (!e->active || e->queued || now < e->next_due_s) continue;
                e->queued = true;
                // Sets the retry in advance: an entry found due at 5.0 s is due again at 5.5 s if
                // it is still active. While the first delivery waits for the GIL, `queued` holds
                // the retry back.
                e->next_due_s = now + INTERRUPT_RETRY_S;
                _queue.push_back(e);
                due = true;
            }
            if (due) _queue_cv.notify_all();
        }
    }

    void _interrupt() {
        for (;;) {
            std::shared_ptr<ScriptDeadline::Entry> e;
            {
                std::unique_lock lock(_mutex);
                _queue_cv.wait(lock, [this] { return !_queue.empty(); });
                e = _queue.front();
                _queue.pop_front();
            }
            // Stored before the wait, which may never end, so that `blocked` can see it from
            // another thread.
            _gil_wait_since.store(clock().monotonic_s());
            const PyGILState_STATE state = PyGILState_Ensure();
            _gil_wait_since.store(0.0);
            {
                std::lock_guard lock(_mutex);
                e->queued = false;
                // The call may have ended during the wait for the GIL. Holding both the GIL and
                // `_mutex` keeps `remove` from running between this check and the delivery.
                if (e->active) {
                    PyThreadState_SetAsyncExc(e->thread_id, g_deadline_type);
                    e->interrupted = true;
                }
            }
            PyGILState_Release(state);
        }
    }

    std::mutex _mutex;
    std::condition_variable _watch_cv;
    std::condition_variable _queue_cv;
    std::vector<std::shared_ptr<ScriptDeadline::Entry>> _entries;
    std::deque<std::shared_ptr<ScriptDeadline::Entry>> _queue;
    std::atomic<double> _gil_wait_since{0.0};
};

}  // namespace

// The returned handle is borrowed from the global, so callers must not release it.
pybind11::handle deadline_exception_type() {
    if (!g_deadline_type) {
        g_deadline_type = PyErr_NewExceptionWithDoc(
            "lumetra.ScriptDeadlineExceeded",
            "The host interrupted a theme script that overran its deadline.", PyExc_BaseException,
            nullptr);
        if (!g_deadline_type) throw pybind11::error_already_set();
    }
    return g_deadline_type;
}

ScriptDeadline::ScriptDeadline(double seconds) : _entry(std::make_shared<Entry>()) {
    // Creates the type before the entry is registered, because the interrupter uses the global
    // without checking it.
    deadline_exception_type();
    _entry->thread_id = PyThread_get_thread_ident();
    _entry->next_due_s = clock().monotonic_s() + seconds;
    Watchdog::instance().add(_entry);
}

ScriptDeadline::~ScriptDeadline() {
    Watchdog::instance().remove(_entry);
}

bool ScriptDeadline::interrupted() const {
    return Watchdog::instance().interrupted(*_entry);
}

bool interpreter_blocked() {
    return Watchdog::instance().blocked();
}

}  // namespace lumetra::script
