#include "app/core/stream/stream_worker.h"

#include "app/core/imaging/imaging.h"
#include "app/core/metrics/metrics.h"
#include "app/core/orientation.h"
#include "app/core/text/i18n.h"
#include "app/platform/clock.h"
#include "app/platform/os.h"

#include <QTime>

#include <algorithm>
#include <chrono>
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

// How often a wait for the drawing thread looks at the stop flag, the
// clock and a replaced source, in real time.
constexpr auto DRAW_POLL = std::chrono::milliseconds(10);

std::string frame_error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const FrameError& e) {
        return e.where().empty() ? std::string(e.what()) : e.where() + ": " + e.what();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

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

// The thread that runs the theme's drawing, one frame at a time, so that
// the sending thread keeps the display even while a theme does not answer.
// All it shares with the worker lives in Job, which the thread co-owns: a
// drawing thread stuck in its theme is let go with its job, and a fresh one
// takes over.
struct StreamWorker::Drawing {
    struct Job {
        std::mutex mutex;
        std::condition_variable cv;
        bool posted = false;  // a frame was asked for and is not yet taken back
        bool done = false;
        bool quit = false;
        std::shared_ptr<const FrameSource> source;
        SysSnapshot snap;
        QDateTime now;
        double t = 0.0;
        int orient = 0;
        QImage image;
        std::exception_ptr error;
        double render_s = 0.0;
    };

    Drawing() : job(std::make_shared<Job>()), thread([j = job] { serve(*j); }) {}
    ~Drawing() {
        bool idle = false;
        {
            std::lock_guard lock(job->mutex);
            job->quit = true;
            idle = !job->posted || job->done;
        }
        job->cv.notify_all();
        // One still in its theme ends when the theme lets go.
        if (idle) {
            thread.join();
        } else {
            thread.detach();
        }
    }
    Drawing(const Drawing&) = delete;
    Drawing& operator=(const Drawing&) = delete;

    bool busy() const {
        std::lock_guard lock(job->mutex);
        return job->posted && !job->done;
    }

    static void serve(Job& j) {
        std::unique_lock lock(j.mutex);
        for (;;) {
            j.cv.wait(lock, [&j] { return j.quit || (j.posted && !j.done); });
            if (j.quit) return;
            std::shared_ptr<const FrameSource> source = j.source;
            const SysSnapshot snap = j.snap;
            QImage image = std::move(j.image);
            const QDateTime now = j.now;
            const double t = j.t;
            const int orient = j.orient;
            lock.unlock();
            std::exception_ptr error;
            const double start = clock().monotonic_s();
            try {
                source->render_frame(snap, now, t, orient, image);
            } catch (...) {
                error = std::current_exception();
            }
            const double took = clock().monotonic_s() - start;
            // Let go before the lock: the last hold on a theme takes the
            // GIL (the job still holds this one).
            source.reset();
            lock.lock();
            j.image = std::move(image);
            j.error = error;
            j.render_s = took;
            j.done = true;
            j.cv.notify_all();
        }
    }

    std::shared_ptr<Job> job;
    std::thread thread;
};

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
    _source_generation.fetch_add(1);
    // `old` goes out of scope here, outside the lock.
}

std::shared_ptr<const FrameSource> StreamWorker::source() const {
    std::lock_guard lock(_theme_mutex);
    return _theme;
}

long long StreamWorker::_frames_tried() const {
    std::lock_guard lock(_stats_mutex);
    return _stats.frames + _stats.failed_frames;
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
    // The set that draws next; the other holds the last good frame once
    // `has_good` is set.
    unsigned turn = 0;
    bool has_good = false;
    imaging::Resampler preview_resampler;

    // Frames that show an error or the silence of the theme over the last
    // good frame.
    FramePreparer notice_preparer;
    QImage notice_dimmed;
    // The theme failed the last frame, or did not answer.
    bool failing = false;

    std::unique_ptr<Drawing> drawing = std::make_unique<Drawing>();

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
        RunState::FrameBuffers& current = run.buffers[run.turn & 1U];
        double render_s = 0.0;
        std::string frame_error;
        Drawn drawn = Drawn::Frame;
        std::exception_ptr error;
        try {
            drawn = _draw_frame(run, current.logical, orient, render_s, frame_error);
            // A stop that came while the theme drew (a window that gave up
            // waiting for a slow theme, say) sends nothing more.
            if (_stop.load()) break;
            if (drawn == Drawn::Failed) {
                _send_notice(run, frame_error, orient);
            } else if (drawn == Drawn::Frame) {
                // The screen frame shares the preparer's buffer; it is
                // released at the end of this block so that the set's next
                // turn reuses it.
                const QImage frame = current.preparer.prepare(current.logical, run.session.width,
                                                              run.session.height, Value(orient));
                _device.send_image(_dimmed(frame, current.dimmed), run.jpeg);
            }
        } catch (...) {
            error = std::current_exception();
        }

        if (error) {
            if (_stop.load()) break;
            if (!_link_down(error)) std::rethrow_exception(error);
            if (!_reacquire(run, error)) return;
            continue;
        }
        if (drawn == Drawn::Replaced) continue;
        if (drawn == Drawn::Failed) {
            // The theme's error costs this frame only: the display shows it
            // over the last good frame, and the theme is asked again after
            // the pause.
            {
                std::lock_guard lock(_stats_mutex);
                ++_stats.failed_frames;
            }
            run.failing = true;
            Q_EMIT frame_failed(QString::fromStdString(frame_error));
            if (_frame_limit > 0 && _frames_tried() >= _frame_limit) {
                _stop.store(true);
                break;
            }
            if (_interval_s > 0.0) clk.pause_s(_interval_s, _stop_pause);
            continue;
        }

        if (std::exchange(run.failing, false)) Q_EMIT frame_recovered();
        run.has_good = true;
        ++run.turn;
        _count_frame(run, current.logical, orient);
        _record_frame(frame_start, render_s, clk.monotonic_s());
        if (render_s > LATE_FRAME_S) {
            std::lock_guard lock(_stats_mutex);
            ++_stats.late_frames;
        }
        if (clk.monotonic_s() - run.trimmed_s >= HEAP_TRIM_EVERY_S) {
            platform::release_free_heap();
            run.trimmed_s = clk.monotonic_s();
        }

        if (_frame_limit > 0 && _frames_tried() >= _frame_limit) {
            _stop.store(true);
            break;
        }
        if (_interval_s > 0.0) clk.pause_s(_interval_s, _stop_pause);
    }
    Q_EMIT status(i18n::tq("stopped"));
}

StreamWorker::Drawn StreamWorker::_draw_frame(RunState& run, QImage& logical, int orient,
                                              double& render_s, std::string& error) {
    Clock& clk = clock();
    // A drawing thread still in the theme from an earlier frame (the link
    // dropped while it did not answer) is let go.
    if (run.drawing->busy()) run.drawing = std::make_unique<Drawing>();
    Drawing::Job& job = *run.drawing->job;

    SysSnapshot snap = _metrics.sample();
    snap.fps = run.fps;
    // Taken once per frame: a replacement applies from the next one.
    const unsigned generation = _source_generation.load();
    const double render_start = clk.monotonic_s();
    {
        std::lock_guard lock(job.mutex);
        job.source = source();
        job.snap = std::move(snap);
        job.now = QDateTime::currentDateTime();
        job.t = render_start - run.t0_s;
        job.orient = orient;
        job.image = std::move(logical);
        job.error = nullptr;
        job.done = false;
        job.posted = true;
    }
    _render_since_s.store(render_start);
    job.cv.notify_all();

    // Waits in real time and measures on the process clock: a stop, a
    // replaced source and the silence bound are seen within DRAW_POLL.
    // A stop does not end a frame in progress: the window gives up on a
    // stream that does not stop in time.
    bool silent = false;
    // Let go of after the lock: the last hold on a theme takes the GIL.
    std::shared_ptr<const FrameSource> drawn_with;
    std::unique_lock lock(job.mutex);
    while (!job.cv.wait_for(lock, DRAW_POLL, [&job] { return job.done; })) {
        if (silent && _source_generation.load() != generation) {
            // The theme that does not answer was replaced: its drawing
            // thread is let go, and the new source draws at once on a
            // fresh one.
            lock.unlock();
            _render_since_s.store(0.0);
            run.drawing = std::make_unique<Drawing>();
            return Drawn::Replaced;
        }
        if (!silent && !_stop.load() && clk.monotonic_s() - render_start >= NOT_RESPONDING_S) {
            silent = true;
            lock.unlock();
            const std::string text =
                i18n::t("frame_not_responding", {{"seconds", static_cast<int>(NOT_RESPONDING_S)}});
            Q_EMIT not_responding();
            // A send error goes to the link handling; the next frame lets
            // this drawing thread go.
            _send_notice(run, text, orient);
            run.failing = true;
            lock.lock();
        }
    }
    _render_since_s.store(0.0);
    job.posted = false;
    drawn_with = std::move(job.source);
    logical = std::move(job.image);
    render_s = job.render_s;
    if (job.error) {
        error = frame_error_text(job.error);
        return Drawn::Failed;
    }
    return Drawn::Frame;
}

void StreamWorker::_send_notice(RunState& run, const std::string& text, int orient) {
    const PicSize pic = pic_size(run.session.width, run.session.height, Value(orient));
    QImage base;
    if (run.has_good) {
        base = run.buffers[(run.turn + 1U) & 1U].logical;
    } else {
        base = QImage(pic.width, pic.height, imaging::RGB);
        base.fill(Qt::black);
    }
    QImage shown;
    try {
        shown = source()->draw_error(base, text);
    } catch (...) {
        // The text could not be drawn: the last good frame still goes out.
    }
    if (shown.isNull()) shown = base;
    // The window shows what the display shows: at the first failure in a
    // row, and when it asks.
    if (!run.failing || _preview_asked.exchange(false)) Q_EMIT preview_frame(shown);
    const QImage frame =
        run.notice_preparer.prepare(shown, run.session.width, run.session.height, Value(orient));
    _device.send_image(_dimmed(frame, run.notice_dimmed), run.jpeg);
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
