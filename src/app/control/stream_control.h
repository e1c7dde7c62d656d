#pragma once

#include "app/control/left_behind.h"
#include "app/control/preview_worker.h"
#include "app/control/theme_tasks.h"
#include "app/core/metrics/metrics.h"
#include "app/core/settings/settings.h"
#include "app/themes/theme.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {

class DeviceService;
class SessionService;
class StreamKeeper;
class StreamWorker;
struct DisplaySettings;

// The threads that draw a theme for the window: at most one stream worker,
// at most one preview worker, and the slideshow hooks in push order. It
// starts, stops and replaces them, watches them for a theme that does not
// respond, gives up on one that does not stop within its bounded wait, and
// keeps a stream going through the keeper (resumes, rest and dimming).
//
// Everything a worker reports reaches the owner through this object's
// signals, and only from the current worker: a thread given up on may still
// report when its theme lets go, and nobody hears it.
//
// GUI thread only. The metrics hub and the device service must outlive it,
// or be left to the process's end with the threads that use them
// (`has_running_threads`).
class StreamControl : public QObject {
    Q_OBJECT

public:
    // Quit waits this long for a preview, then for the stream.
    static constexpr int PREVIEW_WAIT_MS = 2000;
    static constexpr int STREAM_WAIT_MS = 3000;
    // How often the threads are looked at for a theme that does not
    // respond and a stop that takes too long.
    static constexpr int WATCH_INTERVAL_MS = 250;

    struct StartOptions {
        double interval_s = 0.1;
        std::optional<bool> encode_jpeg;
        bool live_preview = false;
        int orientation = 0;
        // Asked for by the keeper rather than by the user.
        bool resumed = false;
        // Handed to the theme's slideshow hook before the first frame.
        std::optional<AppSettings> hook_settings;
    };

    StreamControl(MetricsHub& metrics, DeviceService& device, QObject* parent = nullptr);
    ~StreamControl() override;

    StreamControl(const StreamControl&) = delete;
    StreamControl& operator=(const StreamControl&) = delete;

    // Starts a stream of `theme`. The caller has checked that the device
    // service is available; a stream that runs is left alone.
    void start(const ThemeHandle& theme, const StartOptions& options);
    // Asks the stream to stop; never waits. One that has not stopped
    // STREAM_WAIT_MS later is given up on. `note` is what `stream_finished`
    // then carries.
    void stop(const QString& note = {});
    // The running stream draws `theme` from its next frame: no stop, no new
    // wait for the display, and the frame count carries on.
    void replace_theme(const ThemeHandle& theme);
    bool streaming() const;
    // The latest stream worker; it stays after it ended until the next
    // start replaces it.
    const std::unique_ptr<StreamWorker>& worker() const { return _worker; }
    // The theme object the latest stream was started with, or last given.
    const std::optional<ThemeHandle>& stream_theme() const { return _stream_theme; }
    // The stream ended for want of a display that the keeper waits for, so
    // no box needs to say so.
    bool waits_for_display() const;

    // One preview of `theme` at `orientation`. One runs at a time: the same
    // request meanwhile is dropped, another is asked for again through
    // `preview_wanted` once the running one ends. A theme whose earlier
    // preview is stuck gets no second thread.
    void preview(const ThemeHandle& theme, int orientation);
    const QPointer<PreviewWorker>& preview_worker() const { return _preview_worker; }

    // Calls the theme's slideshow hook with `settings` on the hooks' thread.
    void push_hook(const ThemeHandle& theme, const AppSettings& settings);
    bool hooks_busy() const;

    StreamKeeper& keeper() { return *_keeper; }
    DeviceService& device() const { return _device; }
    // The user's choices for the screen; a running stream follows them.
    void set_display_settings(const DisplaySettings& settings);
    void follow(SessionService& session);

    // Stops everything with bounded waits: a preview for PREVIEW_WAIT_MS,
    // then the stream for STREAM_WAIT_MS, through the injectable clock.
    void shutdown();
    bool has_running_threads() const;

    // Looks at the threads once; the watch timer calls it, tests call it
    // with the fake clock.
    void watch_threads();

Q_SIGNALS:
    // From the current stream worker.
    void status(const QString& text);
    void failed(const QString& text);
    void frame_sent(qint64 frames, double rate);
    void preview_frame(const QImage& image);
    // The stream's theme failed a frame, or does not answer; the stream
    // goes on. `text` names the file and line when known.
    void frame_failed(const QString& text);
    // ... and drew again.
    void frame_recovered();
    // The current stream ended, or was given up on after a stop.
    void stream_finished(const QString& note);
    // The current preview worker drew `theme` at `orientation`, or failed.
    void preview_ready(const QImage& image, const lumetra::SysSnapshot& sample,
                       const lumetra::ThemeHandle& theme, int orientation);
    // `unusable`: the theme drew something that is no image to show.
    void preview_failed(const QString& message, const lumetra::ThemeHandle& theme, int orientation,
                        bool unusable);
    // A preview was asked for while another ran, and that one is over.
    void preview_wanted();
    // A preview left behind ended after all: the theme responds again.
    void preview_recovered(const lumetra::ThemeHandle& theme);
    // A preview of `theme` is stuck and was left behind.
    void preview_stuck(const lumetra::ThemeHandle& theme);
    // A theme has not answered within its render deadline and grace.
    void theme_not_responding(const std::string& name);
    // A script holds Python's lock for good: nothing can draw.
    void interpreter_busy();
    void hook_failed(const QString& message);

private:
    void _on_worker_finished(StreamWorker* worker);

    MetricsHub& _metrics;
    DeviceService& _device;
    std::unique_ptr<StreamKeeper> _keeper;
    std::unique_ptr<StreamWorker> _worker;
    std::optional<ThemeHandle> _stream_theme;
    bool _worker_resumed = false;
    QString _end_note;
    double _stop_asked_s = 0.0;  // clock time of the pending stop
    QPointer<PreviewWorker> _preview_worker;
    bool _preview_wanted = false;
    // Theme objects whose left-behind preview still runs.
    std::vector<ThemeHandle> _unresponsive;
    bool _reported_stuck = false;  // the stream's stuck theme was reported
    bool _said_busy = false;       // ... that Python is held
    bool _shut_down = false;
    HookRunner* _hooks = nullptr;
    QTimer _watch_timer;
    LeftBehind _left_behind;
};

}  // namespace lumetra
