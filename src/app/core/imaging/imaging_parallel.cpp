// The imaging helper thread. It is started on first use and never stopped:
// it sleeps between jobs, and at exit the process simply ends it, so no
// destructor can run while it still waits.
//
// A frame's jobs come in bursts (a resize's two passes, then the turn), a
// few microseconds apart, while waking a sleeping thread costs as much or
// more, and far more on a virtual machine whose idle core the host has
// parked. So the helper keeps watching for the next job a short while
// before it sleeps, and the caller waits for the helper's last piece the
// same way.
#include "app/core/imaging/imaging_parallel.h"

#include "app/platform/os.h"

#include <atomic>
#include <chrono>
#include <thread>

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#define LUMETRA_PAUSE() _mm_pause()
#else
#define LUMETRA_PAUSE() std::this_thread::yield()
#endif

namespace lumetra::imaging::detail {

namespace {

// How long a thread watches for a change before it sleeps: a few frame
// jobs' worth, and a small share of a frame's time at any frame rate.
constexpr auto WATCH = std::chrono::microseconds(100);

enum State : int { IDLE, POSTED, RUNNING };

// Returns once `state` no longer holds `value`: watching at first, then
// sleeping until a notify.
void await_change(std::atomic<int>& state, int value) {
    const auto until = std::chrono::steady_clock::now() + WATCH;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (state.load(std::memory_order_acquire) != value) return;
            LUMETRA_PAUSE();
        }
        if (std::chrono::steady_clock::now() >= until) break;
    }
    while (state.load(std::memory_order_acquire) == value) {
        state.wait(value, std::memory_order_acquire);
    }
}

class Helper {
public:
    Helper() {
        std::thread([this] {
            platform::name_this_thread("lumetra::Imaging");
            _loop();
        }).detach();
    }

    // False when another caller's job holds the helper.
    //
    // Both threads draw tickets from one counter, so every piece runs once,
    // but the caller runs pieces from the front and the helper from the
    // back. From one frame to the next each core then keeps to much the
    // same rows, and finds the lines it wrote last time still in its cache.
    bool try_share(int pieces, PieceWork work) {
        bool expected = false;
        if (!_in_use.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
            return false;
        }
        // On a line of its own: both cores take tickets from it.
        alignas(64) std::atomic<int> tickets{0};
        _job = Job{pieces, work, &tickets};
        // Stores before a notify are sequentially consistent, so that a
        // thread just going to sleep either sees them or is seen waiting.
        _state.store(POSTED);
        _state.notify_all();
        for (int i = 0; tickets.fetch_add(1, std::memory_order_relaxed) < pieces; ++i) {
            work.run(work.context, i);
        }
        int posted = POSTED;
        if (!_state.compare_exchange_strong(posted, IDLE, std::memory_order_acq_rel)) {
            // The helper has the job and is on its last piece.
            await_change(_state, RUNNING);
        }
        _in_use.store(false, std::memory_order_release);
        return true;
    }

private:
    struct Job {
        int pieces = 0;
        PieceWork work;
        std::atomic<int>* tickets = nullptr;
    };

    void _loop() {
        for (;;) {
            await_change(_state, IDLE);
            int posted = POSTED;
            // Fails when the caller has already done every piece and taken
            // the job back.
            if (!_state.compare_exchange_strong(posted, RUNNING, std::memory_order_acquire)) {
                continue;
            }
            const Job job = _job;
            for (int i = job.pieces - 1;
                 job.tickets->fetch_add(1, std::memory_order_relaxed) < job.pieces; --i) {
                job.work.run(job.work.context, i);
            }
            _state.store(IDLE);
            _state.notify_all();
        }
    }

    std::atomic<bool> _in_use{false};
    std::atomic<int> _state{IDLE};
    Job _job;
};

Helper* helper() {
    // Made once, never destroyed (see above); null on a single core.
    static Helper* const instance = std::thread::hardware_concurrency() >= 2 ? new Helper : nullptr;
    return instance;
}

}  // namespace

bool try_run_pieces(int pieces, PieceWork work) {
    if (pieces <= 0) return true;
    Helper* h = helper();
    return h && h->try_share(pieces, work);
}

void run_pieces(int pieces, PieceWork work) {
    if (pieces > 1 && try_run_pieces(pieces, work)) return;
    for (int i = 0; i < pieces; ++i) work.run(work.context, i);
}

}  // namespace lumetra::imaging::detail
