// Fault injection: displays pulled out and plugged back at random moments,
// from the SDK's own thread, while a stream runs flat out. Run it under the
// asan preset as well: it is the test that exercises the session swap, the
// table lock and the callback thread against each other.
#include "app/core/stream/stream_worker.h"

#include "app/core/text/i18n.h"
#include "fake_clock.h"
#include "fake_sdk.h"
#include "stream_test_support.h"

#include <gtest/gtest.h>

#include <QDir>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime; g++ ships no header for it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace lumetra {
namespace {

using test::FakeSdk;
using namespace std::chrono_literals;

std::size_t allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

int thread_count() {
    return static_cast<int>(
        QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Draws the same small frame every time, remembering nothing, so that a
// long run keeps a flat memory profile.
class StillTheme final : public FrameSource {
public:
    std::string resolution_label() const override { return "64×48"; }
    void render_frame(const SysSnapshot&, const QDateTime&, double, int,
                      QImage& out) const override {
        if (out.size() != QSize(64, 48) || !out.isDetached()) {
            out = QImage(64, 48, QImage::Format_RGB888);
            out.fill(Qt::darkCyan);
        }
    }
};

struct Outcome {
    int recovered = 0;
    std::vector<std::string> problems;
    int failed_signals = 0;
    int lost_links = 0;
    bool ended_stopped = false;
};

// Where the SDK's thread and the worker meet: the chaos waits for the
// worker to make a few passes of its wait before plugging the display back,
// and the worker's wait does not run past that point on the fake clock
// before the display is back, so no attempt can time out.
struct Rendezvous {
    std::mutex mutex;
    std::condition_variable cv;
    bool unplugged = false;
    int passes = 0;
    int replug_after = 0;
    bool stuck = false;
};

Outcome run_cycles(int cycles, unsigned seed) {
    test::ScopedFakeClock clock;
    auto sdk = std::make_unique<FakeSdk>();
    FakeSdk* fake = sdk.get();
    fake->set_logging(false);
    fake->plug(1, FakeSdk::ready(64, 48));
    DeviceService device(std::move(sdk));
    auto metrics = test::quiet_metrics();
    StreamWorker worker(std::make_shared<StillTheme>(), device, *metrics, 0.0);

    Outcome out;
    std::atomic<int> failed{0};
    std::atomic<int> lost{0};
    std::atomic<bool> last_stopped{false};
    const QString lost_prefix =
        QString::fromStdString(i18n::t("device_lost", {{"msg", "\x01"}})).section('\x01', 0, 0);
    const QString stopped = i18n::tq("stopped");
    QObject::connect(&worker, &StreamWorker::failed, [&](const QString&) { ++failed; });
    QObject::connect(&worker, &StreamWorker::status, [&](const QString& s) {
        if (s.startsWith(lost_prefix)) ++lost;
        last_stopped = s == stopped;
    });

    Rendezvous rv;
    fake->set_hook([&](const std::string& op) {
        std::unique_lock lock(rv.mutex);
        if (rv.unplugged && (op == "get_device_list" || op == "get_device_info")) {
            ++rv.passes;
            rv.cv.notify_all();
            if (rv.passes > rv.replug_after &&
                !rv.cv.wait_for(lock, 20s, [&] { return !rv.unplugged; })) {
                rv.stuck = true;
            }
        }
        rv.cv.notify_all();
    });

    // The chaos occupies the SDK's thread, which the SDK's start needs for
    // its own announcements: it begins once frames flow.
    worker.start();
    {
        std::unique_lock lock(rv.mutex);
        if (!rv.cv.wait_for(lock, 20s, [&] { return fake->sent_count() > 0; })) {
            out.problems.push_back("the stream never started");
        }
    }

    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;
    fake->post([&] {
        std::mt19937 rng(seed);
        DeviceHandle handle = 1;
        DeviceHandle next_handle = 2;
        for (int i = 0; i < cycles; ++i) {
            // A random moment of the stream: inside a frame, a send, a bind
            // or the settle pause after it.
            std::this_thread::sleep_for(std::chrono::microseconds(rng() % 2000));
            {
                std::lock_guard lock(rv.mutex);
                rv.unplugged = true;
                rv.passes = 0;
                rv.replug_after = static_cast<int>(rng() % 4);
            }
            fake->unplug(handle);
            fake->announce_detach(handle);
            {
                std::unique_lock lock(rv.mutex);
                if (!rv.cv.wait_for(lock, 20s, [&] { return rv.passes >= rv.replug_after; })) {
                    out.problems.push_back("cycle " + std::to_string(i) +
                                           ": the worker made no pass");
                    break;
                }
            }
            // Back under the same handle or a new one; announced, or only
            // found in the device list.
            if (rng() % 2) handle = next_handle++;
            fake->plug(handle, FakeSdk::ready(64, 48));
            if (rng() % 3) fake->announce_attach(handle);
            const long long sent_before = fake->sent_count();
            {
                std::unique_lock lock(rv.mutex);
                rv.unplugged = false;
                rv.cv.notify_all();
                if (!rv.cv.wait_for(lock, 20s, [&] { return fake->sent_count() > sent_before; })) {
                    out.problems.push_back("cycle " + std::to_string(i) +
                                           ": no frame after plugging back");
                    break;
                }
            }
            ++out.recovered;
        }
        std::lock_guard lock(done_mutex);
        done = true;
        done_cv.notify_all();
    });

    {
        std::unique_lock lock(done_mutex);
        if (!done_cv.wait_for(lock, 300s, [&] { return done; }))
            out.problems.push_back("chaos did not finish");
    }
    worker.stop();
    if (!worker.wait(QDeadlineTimer(60000))) {
        out.problems.push_back("worker did not stop");
        std::abort();  // a running QThread cannot be destroyed
    }
    if (rv.stuck) out.problems.push_back("the worker waited for a display that never came back");
    fake->set_hook({});
    out.failed_signals = failed.load();
    out.lost_links = lost.load();
    out.ended_stopped = last_stopped.load();
    return out;
}

TEST(StreamFaultInjection, RecoversFromEveryRandomDetachAndAttach) {
    if (!QDir("/proc/self/task").exists()) GTEST_SKIP() << "no /proc to count threads";
    // The first run pays for what is made once per process (Qt's thread
    // data, the catalogue's tables), so that the second one is measured
    // against a settled baseline.
    const Outcome warm_up = run_cycles(5, 7);
    ASSERT_EQ(warm_up.recovered, 5) << (warm_up.problems.empty() ? "" : warm_up.problems.front());

    const int threads_before = thread_count();
    const std::size_t memory_before = allocated_bytes();
    constexpr int CYCLES = 200;
    const Outcome run = run_cycles(CYCLES, 20260517);

    for (const auto& p : run.problems) ADD_FAILURE() << p;
    EXPECT_EQ(run.recovered, CYCLES);
    EXPECT_EQ(run.failed_signals, 0);
    EXPECT_GE(run.lost_links, CYCLES) << "every cycle cost the stream its link";
    EXPECT_TRUE(run.ended_stopped);
    // Qt's threads are detached: wait() returns when run() is over, and the
    // system thread ends a moment later. Give it that moment. Other tests in
    // the same process may leave pool threads that expire meanwhile, so the
    // count may also fall below the baseline.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (thread_count() > threads_before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    EXPECT_LE(thread_count(), threads_before);
    const std::size_t memory_after = allocated_bytes();
    // A few hundred bytes either way are the allocator's bookkeeping; a
    // frame's or a cycle's worth of anything kept would exceed this.
    EXPECT_LT(memory_after, memory_before + 64 * 1024)
        << "before " << memory_before << " B, after " << memory_after << " B";
}

}  // namespace
}  // namespace lumetra
