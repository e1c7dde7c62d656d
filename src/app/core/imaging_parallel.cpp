// The imaging helper thread. It is started on first use and never stopped:
// it sleeps between jobs, and at exit the process simply ends it, so no
// destructor can run while it still waits on its lock.
#include "app/core/imaging_parallel.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace lumetra::imaging::detail {

namespace {

void claim_pieces(std::atomic<int>& next, int pieces, PieceWork work) {
    for (int i = next.fetch_add(1, std::memory_order_relaxed); i < pieces;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
        work.run(work.context, i);
    }
}

class Helper {
public:
    Helper() {
        std::thread([this] { loop(); }).detach();
    }

    // False when another caller's job holds the helper.
    bool try_share(int pieces, PieceWork work) {
        bool expected = false;
        if (!in_use_.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
            return false;
        }
        std::atomic<int> next{0};
        {
            const std::lock_guard lock(mutex_);
            job_ = Job{pieces, work, &next};
            state_ = State::Posted;
        }
        wake_.notify_one();
        claim_pieces(next, pieces, work);
        {
            std::unique_lock lock(mutex_);
            if (state_ == State::Posted) {
                // The helper never got to it: take the job back.
                state_ = State::Idle;
            } else {
                finished_.wait(lock, [this] { return state_ == State::Idle; });
            }
            job_ = Job{};
        }
        in_use_.store(false, std::memory_order_release);
        return true;
    }

private:
    enum class State { Idle, Posted, Running };
    struct Job {
        int pieces = 0;
        PieceWork work;
        std::atomic<int>* next = nullptr;
    };

    void loop() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return state_ == State::Posted; });
                state_ = State::Running;
                job = job_;
            }
            claim_pieces(*job.next, job.pieces, job.work);
            {
                const std::lock_guard lock(mutex_);
                state_ = State::Idle;
            }
            finished_.notify_one();
        }
    }

    std::atomic<bool> in_use_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    State state_ = State::Idle;
    Job job_;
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
