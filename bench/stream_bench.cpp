// What the stream worker itself costs per frame: the real worker streams to
// the virtual display with a theme that costs nothing to draw, and each
// iteration is the worker's own host time for one frame (sample, fit, turn,
// send, reports), without drawing and without the pause.
// bench/compare_host.py sets this figure and `lumetra-theme stream`'s
// against the same steps in Python; the names are its interface.
#include "app/core/device/device_service.h"
#include "app/core/device/virtual_display.h"
#include "app/core/metrics/metrics.h"
#include "app/core/stream/stream_worker.h"
#include "app/platform/clock.h"

#include <benchmark/benchmark.h>

#include <QDeadlineTimer>
#include <QImage>

#include <cstdlib>
#include <memory>
#include <string>
#include <tuple>

namespace {

// Real time, but waits return at once: the bound display's settle pause
// would otherwise dominate a short batch.
class NoWaitClock final : public lumetra::Clock {
public:
    double monotonic_s() override { return _real.monotonic_s(); }
    void sleep_s(double) override {}

private:
    lumetra::SteadyClock _real;
};

// One frame, drawn once, at whatever size the orientation asks for.
class CachedFrame final : public lumetra::FrameSource {
public:
    CachedFrame(int w, int h) : _w(w), _h(h) {}
    std::string resolution_label() const override { return "cached"; }
    void render_frame(const lumetra::SysSnapshot&, const QDateTime&, double, int orient,
                      QImage& out) const override {
        const bool turned = orient == 90 || orient == 270;
        const QSize size = turned ? QSize(_h, _w) : QSize(_w, _h);
        if (out.size() == size && out.isDetached()) return;
        out = QImage(size, QImage::Format_RGB888);
        out.fill(QColor(20, 120, 200));
    }

private:
    const int _w;
    const int _h;
};

void stream_host(benchmark::State& state, int screen_w, int screen_h, int orientation) {
    NoWaitClock clock;
    lumetra::set_clock(&clock);
    lumetra::DeviceService device(std::make_unique<lumetra::VirtualDisplay>(screen_w, screen_h));
    lumetra::MetricsHub metrics;
    const auto theme = std::make_shared<CachedFrame>(screen_w, screen_h);
    constexpr long long BATCH = 100;
    long long frames = 0;
    double host_s = 0.0;
    for (auto _ : state) {
        lumetra::StreamWorker worker(theme, device, metrics, 0.0, std::nullopt, false, orientation);
        worker.set_frame_limit(BATCH);
        worker.start();
        if (!worker.wait(QDeadlineTimer(60000))) std::abort();
        const lumetra::StreamStats stats = worker.stats();
        if (stats.frames != BATCH) {
            state.SkipWithError("the stream ended early");
            break;
        }
        frames += stats.frames;
        host_s += stats.host_s;
        state.SetIterationTime(stats.host_s / stats.frames);
    }
    state.counters["frames"] = static_cast<double>(frames);
    if (frames > 0) state.counters["host_ms_per_frame"] = host_s / frames * 1e3;
    device.stop_sdk();
    lumetra::set_clock(nullptr);
}

const bool registered = [] {
    for (const auto& [w, h, degrees] :
         {std::tuple{720, 1280, 90}, std::tuple{720, 1280, 0}, std::tuple{480, 480, 90}}) {
        const std::string name = "stream_host/" + std::to_string(w) + "x" + std::to_string(h) +
                                 "/" + std::to_string(degrees);
        benchmark::RegisterBenchmark(name.c_str(), stream_host, w, h, degrees)
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime()
            // Each iteration is a whole stream of BATCH frames, most of it
            // drawing and set-up that the manual time leaves out; a time
            // target would run thousands of them.
            ->Iterations(30);
    }
    return true;
}();

}  // namespace
