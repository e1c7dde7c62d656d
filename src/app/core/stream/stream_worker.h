#pragma once

// The thread that feeds the display: start the SDK, wait for a display,
// then frame by frame sample, render, fit, send and pause; re-acquire the
// display when the link drops, and give up after five failed attempts in a
// row. It reports only through signals, which reach the GUI thread queued.

#include "app/core/device/device_service.h"
#include "app/core/settings/display_settings.h"
#include "app/platform/clock.h"

#include <QDateTime>
#include <QImage>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace lumetra {

class MetricsHub;
struct SysSnapshot;

// An error of one frame's drawing that knows where in the theme's own
// files it arose.
class FrameError : public std::runtime_error {
public:
    explicit FrameError(const std::string& message, std::string where = {})
        : std::runtime_error(message), _where(std::move(where)) {}

    // "file.py:LINE"; "" when unknown.
    const std::string& where() const { return _where; }

private:
    std::string _where;
};

// What the worker needs of a theme. The product passes its themes through
// as_frame_source (app/themes/theme.h); tests draw in plain C++ without an
// interpreter.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual std::string resolution_label() const = 0;
    // Draws the logical frame into `out` (RGB888 or RGBA8888), reusing its
    // buffer when it is not shared. Called on the worker's drawing thread.
    virtual void render_frame(const SysSnapshot& snap, const QDateTime& now, double t, int orient,
                              QImage& out) const = 0;
    // `frame` with `text` written over it: how the display shows that a
    // frame failed, or that the theme does not answer. Called on the
    // sending thread, also while render_frame is stuck on the drawing
    // thread, so it must return within a bounded time. The plain source
    // shows the frame as it is.
    virtual QImage draw_error(const QImage& frame, const std::string& text) const {
        (void)text;
        return frame;
    }
};

// Where a run's time went, over the frames sent so far. Host time is
// everything of a sent frame but the theme's drawing and the pause.
struct StreamStats {
    long long frames = 0;
    double render_s = 0.0;
    double host_s = 0.0;
    // When the display was first bound, and when the last frame was sent;
    // both 0 until then.
    double streaming_since_s = 0.0;
    double last_sent_s = 0.0;
    // Frames the theme drew after LATE_FRAME_S, which were sent all the
    // same, and frames it failed to draw (an error, or an interruption).
    long long late_frames = 0;
    long long failed_frames = 0;
};

class StreamWorker : public QThread {
    Q_OBJECT

public:
    // The worker keeps references to `device` and `metrics`, which must
    // outlive the thread, and shares `theme` (and any later source) with
    // its other users.
    // `interval_s` below 0 is 0, above MAX_PAUSE_S is MAX_PAUSE_S, and NaN
    // is DEFAULT_PAUSE_S; `encode_jpeg` empty follows the display;
    // `orientation` is normalised.
    StreamWorker(std::shared_ptr<const FrameSource> theme, DeviceService& device,
                 MetricsHub& metrics, double interval_s = 0.1,
                 std::optional<bool> encode_jpeg = std::nullopt, bool live_preview = false,
                 int orientation = 0, QObject* parent = nullptr);
    // The owner stops the worker and waits for it before destroying it.
    ~StreamWorker() override;

    static constexpr double FIRST_WAIT_S = 15.0;
    static constexpr double REACQUIRE_WAIT_S = 25.0;
    static constexpr int MAX_FAILED_REACQUISITIONS = 5;
    // Progress reports and live previews go out on the first frame and on
    // every REPORT_EVERY-th, to keep signal traffic and preview work small.
    static constexpr long long REPORT_EVERY = 15;
    // The pause after a frame is the settings' `interval`, which only an
    // edited file sets: an hour at most, so that the display still changes.
    static constexpr double MAX_PAUSE_S = 3600.0;
    static constexpr double DEFAULT_PAUSE_S = 0.1;
    // A stream hands the C heap's free memory back to the system this often:
    // a theme's passing peaks (a cache refilled, a burst of new texts) would
    // otherwise stay resident for as long as the program runs.
    static constexpr double HEAP_TRIM_EVERY_S = 60.0;
    // The first time comes sooner, once the start-up's peaks (finding the
    // themes, the first preview) have passed.
    static constexpr double FIRST_HEAP_TRIM_S = 10.0;
    // A frame drawn in more than this is late: it is sent when it comes and
    // counted as late. It is the preview's render deadline, so the window
    // and the display agree on what is slow.
    static constexpr double LATE_FRAME_S = 3.0;
    // A theme that has not answered for this long does not respond: the
    // display shows the last good frame with a band that says so, until
    // the theme answers or another source replaces it. A theme that waits
    // on the network once stays well inside it.
    static constexpr double NOT_RESPONDING_S = 30.0;

    // Written by the GUI thread while the worker runs; the loop reads them
    // once per frame. Stop also ends the pause after a frame at once; none
    // of them interrupts a wait for the display or a frame.
    void stop() {
        _stop.store(true);
        _stop_pause.raise();
        _wake_rest();
    }
    bool stop_requested() const { return _stop.load(); }
    void set_orientation(int degrees);
    int orientation() const { return _orientation.load(); }
    // Live preview: the logical frame goes out as preview_frame every
    // REPORT_EVERY frames, besides the first frame, which always does.
    void set_live_preview(bool on) { _live_preview.store(on); }
    bool live_preview() const { return _live_preview.load(); }
    // The next frame also goes out as preview_frame, once. Any thread.
    void request_preview() { _preview_asked.store(true); }
    // Draws with `source` from the next frame on, without a break in the
    // run: the frame being drawn finishes with the source it began with,
    // and counts, rates and the run's time carry on. A null source is
    // ignored. Any thread.
    void replace_source(std::shared_ptr<const FrameSource> source);
    // What the next frame is drawn with. Any thread.
    std::shared_ptr<const FrameSource> source() const;

    // Frames go out darkened to the schedule's brightness while the local
    // time lies in its window, from the next frame on. Any thread.
    void set_dim_schedule(const DimSchedule& schedule);
    DimSchedule dim_schedule() const;
    // While resting, the display gets one black frame and the loop waits,
    // drawing and sending nothing, until rest ends or the worker stops; it
    // then carries on as after a re-acquisition. Any thread.
    void set_resting(bool on);
    bool resting() const;
    // Whether the run ended because no display was there: the first wait
    // found none, or the re-acquisitions gave up. Read after the run ended.
    bool display_gone() const { return _display_gone.load(); }

    double interval_s() const { return _interval_s; }
    std::optional<bool> encode_jpeg() const { return _encode_jpeg; }

    // For tools: stop by itself once this many frames were sent or failed
    // in all, without pausing after the last one. 0 means no limit. Set it before
    // start().
    void set_frame_limit(long long frames) { _frame_limit = frames; }
    // Safe to call from any thread while the worker runs.
    StreamStats stats() const;
    // Clock time at which the frame being drawn began to render; 0 while
    // the theme is not drawing. The window reads it to tell a theme that
    // does not respond.
    double render_since_s() const { return _render_since_s.load(); }

Q_SIGNALS:
    void status(const QString& text);
    // Frames since the start or the last re-acquisition, and their average
    // rate per second.
    void frame_sent(qint64 frames, double fps);
    // The run ends with this text; nothing but `finished` follows.
    void failed(const QString& text);
    // The theme failed to draw a frame ("file.py:LINE: message"): the
    // display shows the last good frame with the text over it and the
    // stream goes on. Said again for each failed frame.
    void frame_failed(const QString& text);
    // The theme has not answered for NOT_RESPONDING_S: the display shows
    // the last good frame with a band that says so. Said once per silence.
    void not_responding();
    // The theme drew a frame again after frame_failed or not_responding.
    void frame_recovered();
    // The logical frame at the pic size; a new image every time.
    void preview_frame(const QImage& image);

protected:
    void run() override;

private:
    struct RunState;

    // The whole run; run() turns what escapes it into `failed`.
    void _run();
    // Empties the session, says so, and waits for a display. Returns it with
    // the JPEG choice. The wait's TimeoutError propagates.
    std::pair<DeviceSession, bool> _acquire_session(double timeout_s = 20.0);
    void _emit_streaming(int screen_w, int screen_h, bool jpeg);
    struct Drawing;
    // Samples the metrics and has the drawing thread draw them into
    // `logical`, giving the seconds the theme took in `render_s`. Failed:
    // the theme's error is in `error`. Replaced: the theme did not respond
    // and another source took its place, to be drawn at once.
    enum class Drawn { Frame, Failed, Replaced };
    Drawn _draw_frame(RunState& run, QImage& logical, int orient, double& render_s,
                      std::string& error);
    // The last good frame, or a black one, with `text` over it, sent.
    void _send_notice(RunState& run, const std::string& text, int orient);
    // After the link went down: says so and waits for the display again.
    // False when the run ends instead (too many waits in vain, or a stop),
    // after `failed`.
    bool _reacquire(RunState& run, const std::exception_ptr& error);
    // Counts a frame sent: the rate, `frame_sent` and the preview.
    void _count_frame(RunState& run, const QImage& logical, int orient);
    bool _link_down(const std::exception_ptr& error) const;
    void _record_frame(double start_s, double render_s, double end_s);
    long long _frames_tried() const;
    const QImage& _dimmed(const QImage& frame, QImage& buffer) const;
    bool _rest_if_asked(int screen_w, int screen_h, bool jpeg);
    void _wake_rest();

    // Guards only the pointer: the worker copies it out for each frame and
    // draws without the lock, so a replacement never waits for a drawing.
    mutable std::mutex _theme_mutex;
    std::shared_ptr<const FrameSource> _theme;
    // Counts replacements, so that a wait for a stuck theme sees one.
    std::atomic<unsigned> _source_generation{0};
    DeviceService& _device;
    MetricsHub& _metrics;
    const double _interval_s;
    const std::optional<bool> _encode_jpeg;
    std::atomic<bool> _live_preview;
    std::atomic<bool> _preview_asked{false};
    std::atomic<int> _orientation;
    std::atomic<bool> _stop{false};
    Interrupt _stop_pause;
    std::atomic<double> _render_since_s{0.0};
    long long _frame_limit = 0;

    std::atomic<bool> _display_gone{false};

    // Guards the dim schedule and the rest flag; the rest wait sleeps on it.
    mutable std::mutex _display_mutex;
    std::condition_variable _rest_cv;
    DimSchedule _dim_schedule;
    bool _resting = false;

    mutable std::mutex _stats_mutex;
    StreamStats _stats;
};

}  // namespace lumetra
