#include "app/core/stream/stream_worker.h"

#include "app/core/imaging/imaging.h"
#include "app/core/metrics/metrics.h"
#include "app/core/orientation.h"
#include "app/core/text/i18n.h"
#include "app/platform/clock.h"
#include "app/platform/os.h"

#include <QTime>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <tuple>

namespace lumetra {

namespace {

std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

// Rates are taken over at least a microsecond: two clock readings can be
// equal on a coarse clock, and the fake one in tests stands still.
constexpr double MIN_SPAN_S = 0.000001;

double bounded_pause_s(double interval_s) {
    if (std::isnan(interval_s)) return StreamWorker::DEFAULT_PAUSE_S;
    return std::clamp(interval_s, 0.0, StreamWorker::MAX_PAUSE_S);
}

}  // namespace

StreamWorker::StreamWorker(std::shared_ptr<const FrameSource> theme, DeviceService& device,
                           MetricsHub& metrics, double interval_s, std::optional<bool> encode_jpeg,
                           bool live_preview, int orientation, QObject* parent)
    : QThread(parent),
      _theme(std::move(theme)),
      _device(device),
      _metrics(metrics),
      _interval_s(bounded_pause_s(interval_s)),
      _encode_jpeg(encode_jpeg),
      _live_preview(live_preview),
      _orientation(normalize_orientation(orientation)) {}

StreamWorker::~StreamWorker() = default;

void StreamWorker::set_orientation(int degrees) {
    _orientation.store(normalize_orientation(degrees));
}

void StreamWorker::replace_source(std::shared_ptr<const FrameSource> source) {
    if (!source) return;
    std::shared_ptr<const FrameSource> old;
    {
        std::lock_guard lock(_theme_mutex);
        old = std::exchange(_theme, std::move(source));
    }
    // `old` goes out of scope here, outside the lock.
}

std::shared_ptr<const FrameSource> StreamWorker::source() const {
    std::lock_guard lock(_theme_mutex);
    return _theme;
}

StreamStats StreamWorker::stats() const {
    std::lock_guard lock(_stats_mutex);
    return _stats;
}

void StreamWorker::_record_frame(double start_s, double render_s, double end_s) {
    std::lock_guard lock(_stats_mutex);
    ++_stats.frames;
    _stats.render_s += render_s;
    _stats.host_s += std::max(0.0, end_s - start_s - render_s);
    _stats.last_sent_s = end_s;
}

void StreamWorker::set_dim_schedule(const DimSchedule& schedule) {
    std::lock_guard lock(_display_mutex);
    _dim_schedule = schedule;
}

DimSchedule StreamWorker::dim_schedule() const {
    std::lock_guard lock(_display_mutex);
    return _dim_schedule;
}

void StreamWorker::set_resting(bool on) {
    {
        std::lock_guard lock(_display_mutex);
        _resting = on;
    }
    _rest_cv.notify_all();
}

bool StreamWorker::resting() const {
    std::lock_guard lock(_display_mutex);
    return _resting;
}

void StreamWorker::_wake_rest() {
    // Taken so that a rest wait between its check and its sleep does not
    // miss the stop.
    { std::lock_guard lock(_display_mutex); }
    _rest_cv.notify_all();
}

const QImage& StreamWorker::_dimmed(const QImage& frame, QImage& buffer) const {
    const int percent = dim_schedule().percent_at(QTime::currentTime());
    if (percent >= 100) return frame;
    imaging::dim(frame, percent, buffer);
    return buffer;
}

bool StreamWorker::_rest_if_asked(int screen_w, int screen_h, bool jpeg) {
    if (!resting()) return false;
    Q_EMIT status(i18n::tq("resting_away"));
    QImage dark(screen_w, screen_h, imaging::RGB);
    dark.fill(Qt::black);
    try {
        _device.send_image(dark, jpeg);
    } catch (...) {
        // The display may be on its way out with the system going to sleep;
        // a lost link shows at the first frame after the rest.
    }
    std::unique_lock lock(_display_mutex);
    _rest_cv.wait(lock, [this] { return !_resting || _stop.load(); });
    lock.unlock();
    if (!_stop.load()) _emit_streaming(screen_w, screen_h, jpeg);
    return true;
}

std::pair<DeviceSession, bool> StreamWorker::_acquire_session(double timeout_s) {
    _device.invalidate_session();
    Q_EMIT status(i18n::tq("waiting_device"));
    DeviceSession session = _device.wait_for_device(timeout_s);
    const bool jpeg = _encode_jpeg ? *_encode_jpeg : session.jpeg_support;
    return {std::move(session), jpeg};
}

void StreamWorker::_emit_streaming(int screen_w, int screen_h, bool jpeg) {
    const int orient = _orientation.load();
    const PicSize pic = pic_size(screen_w, screen_h, Value(orient));
    Q_EMIT status(i18n::tq("streaming_status", {{"theme", source()->resolution_label()},
                                                {"dev_w", screen_w},
                                                {"dev_h", screen_h},
                                                {"pic_w", pic.width},
                                                {"pic_h", pic.height},
                                                {"orient", orient},
                                                {"jpeg", jpeg}}));
}

bool StreamWorker::_link_down(const std::exception_ptr& error) const {
    if (is_recoverable_send_error(error, _device.available())) return true;
    try {
        std::rethrow_exception(error);
    } catch (const std::runtime_error& e) {
        return std::string(e.what()).find(DEVICE_NOT_READY) != std::string::npos;
    } catch (...) {
        return false;
    }
}

void StreamWorker::run() {
    // An exception must not leave run(): it would end the process.
    try {
        _run();
    } catch (const TimeoutError& e) {
        // Only the first wait for a display lets its time-out through.
        _display_gone.store(true);
        try {
            Q_EMIT failed(QString::fromStdString(e.what()));
        } catch (...) {
        }
    } catch (...) {
        const std::string text = error_text(std::current_exception());
        try {
            Q_EMIT failed(QString::fromStdString(text));
        } catch (...) {
        }
    }
}

// What one run carries from frame to frame.
struct StreamWorker::RunState {
    DeviceSession session;
    bool jpeg = false;
    // Frames sent since the start or the last re-acquisition, which began
    // at t0_s; the last one went out at last_s.
    long long ok = 0;
    double t0_s = 0.0;
    double last_s = 0.0;
    double fps = 0.0;
    int reconnects = 0;
    // When the C heap was last trimmed, as it counts for the next time.
    double trimmed_s =
        clock().monotonic_s() - StreamWorker::HEAP_TRIM_EVERY_S + StreamWorker::FIRST_HEAP_TRIM_S;

    // Kept for the whole run: the frame path reuses their buffers instead of
    // touching fresh pages every frame. Two sets, used in turn: a backend
    // may keep the last frame it was sent (the virtual display shows it
    // without a copy) until the next one arrives, and by then the set that
    // drew the frame before is free again.
    struct FrameBuffers {
        QImage logical;
        FramePreparer preparer;
        QImage dimmed;
    };
    FrameBuffers buffers[2];
    unsigned turn = 0;
    imaging::Resampler preview_resampler;

    void restart_count(double now_s) {
        t0_s = now_s;
        last_s = now_s;
        ok = 0;
        fps = 0.0;
    }
};

void StreamWorker::_run() {
    Clock& clk = clock();
    Q_EMIT status(i18n::tq("sdk_starting"));
    _device.start_sdk();
    RunState run;
    std::tie(run.session, run.jpeg) = _acquire_session(FIRST_WAIT_S);
    _emit_streaming(run.session.width, run.session.height, run.jpeg);
    run.restart_count(clk.monotonic_s());
    {
        std::lock_guard lock(_stats_mutex);
        _stats.streaming_since_s = run.t0_s;
    }

    while (!_stop.load()) {
        if (_rest_if_asked(run.session.width, run.session.height, run.jpeg)) {
            run.restart_count(clk.monotonic_s());
            continue;
        }
        const double frame_start = clk.monotonic_s();
        const int orient = _orientation.load();
        RunState::FrameBuffers& current = run.buffers[run.turn++ & 1U];
        double render_s = 0.0;
        std::exception_ptr error;
        try {
            render_s = _draw_frame(run, current.logical, orient);
            // A stop that came while the theme drew (a window that gave up
            // waiting for a slow theme, say) sends nothing more.
            if (_stop.load()) break;
            // The screen frame shares the preparer's buffer; it is released
            // at the end of this block so that the set's next turn reuses it.
            const QImage frame = current.preparer.prepare(current.logical, run.session.width,
                                                          run.session.height, Value(orient));
            _device.send_image(_dimmed(frame, current.dimmed), run.jpeg);
        } catch (...) {
            error = std::current_exception();
        }

        if (error) {
            if (_stop.load()) break;
            if (!_link_down(error)) std::rethrow_exception(error);
            if (!_reacquire(run, error)) return;
            continue;
        }

        _count_frame(run, current.logical, orient);
        _record_frame(frame_start, render_s, clk.monotonic_s());
        if (clk.monotonic_s() - run.trimmed_s >= HEAP_TRIM_EVERY_S) {
            platform::release_free_heap();
            run.trimmed_s = clk.monotonic_s();
        }

        if (_frame_limit > 0 && stats().frames >= _frame_limit) {
            _stop.store(true);
            break;
        }
        if (_interval_s > 0.0) clk.pause_s(_interval_s, _stop_pause);
    }
    Q_EMIT status(i18n::tq("stopped"));
}

double StreamWorker::_draw_frame(const RunState& run, QImage& logical, int orient) {
    Clock& clk = clock();
    SysSnapshot snap = _metrics.sample();
    snap.fps = run.fps;
    // Taken once per frame: a replacement applies from the next one.
    const std::shared_ptr<const FrameSource> theme = source();
    const double render_start = clk.monotonic_s();
    _render_since_s.store(render_start);
    try {
        theme->render_frame(snap, QDateTime::currentDateTime(), render_start - run.t0_s, orient,
                            logical);
    } catch (...) {
        _render_since_s.store(0.0);
        throw;
    }
    _render_since_s.store(0.0);
    return clk.monotonic_s() - render_start;
}

bool StreamWorker::_reacquire(RunState& run, const std::exception_ptr& error) {
    Q_EMIT status(i18n::tq("device_lost", {{"msg", error_text(error)}}));
    _device.invalidate_session();
    try {
        std::tie(run.session, run.jpeg) = _acquire_session(REACQUIRE_WAIT_S);
    } catch (const TimeoutError&) {
        ++run.reconnects;
        if (run.reconnects >= MAX_FAILED_REACQUISITIONS || _stop.load()) {
            _display_gone.store(true);
            Q_EMIT failed(i18n::tq("reconnect_failed"));
            return false;
        }
        // The session stays empty: the next frame fails at the send and
        // starts the next attempt.
        return true;
    }
    run.reconnects = 0;
    _emit_streaming(run.session.width, run.session.height, run.jpeg);
    run.restart_count(clock().monotonic_s());
    return true;
}

void StreamWorker::_count_frame(RunState& run, const QImage& logical, int orient) {
    ++run.ok;
    run.reconnects = 0;
    const double now = clock().monotonic_s();
    const double instant = 1.0 / std::max(now - run.last_s, MIN_SPAN_S);
    run.fps = run.fps <= 0.0 ? instant : 0.8 * run.fps + 0.2 * instant;
    run.last_s = now;
    const bool report = run.ok == 1 || run.ok % REPORT_EVERY == 0;
    if (report) Q_EMIT frame_sent(run.ok, run.ok / std::max(now - run.t0_s, MIN_SPAN_S));
    const bool asked = _preview_asked.exchange(false);
    if (run.ok == 1 || asked || (_live_preview.load() && run.ok % REPORT_EVERY == 0)) {
        // Made only when it goes out. It is a new image each time: while
        // the window holds it, drawing into this set again takes a fresh
        // buffer instead of changing what the window shows.
        const PicSize pic = pic_size(run.session.width, run.session.height, Value(orient));
        QImage preview;
        if (logical.width() != pic.width || logical.height() != pic.height) {
            run.preview_resampler.resize(imaging::to_host_format(logical), pic.width, pic.height,
                                         preview);
        } else {
            preview = logical;
        }
        Q_EMIT preview_frame(preview);
    }
}

}  // namespace lumetra
