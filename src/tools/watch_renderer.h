#pragma once

#include "app/control/theme_folder_watch.h"

#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <string>
#include <vector>

namespace lumetra::tools {

// What is watched and how the device gets it.
struct WatchTarget {
    std::string theme_id;
    int screen_w = 720;
    int screen_h = 1280;
    int orient = 0;
    // Where every frame is also written as a PNG; "" for none.
    QString out;
};

// Loads and draws one theme on a thread of its own, so that the event loop
// that asks for frames never waits on the script, on Python or on the PNG
// being written. One job runs at a time; requests that arrive meanwhile
// wait, and a draw is dropped when one is waiting already.
//
// A job that outlives its deadline is reported as not responding. The
// script's deadline interrupts Python code; a script stuck in one C call
// stays stuck, and its thread is left behind when a save asks for a new
// load (unless the stuck call holds the interpreter itself, when nothing
// more can run). The thread's Python objects are only ever dropped on it.
class WatchRenderer : public QObject {
    Q_OBJECT

public:
    // How often the progress of a running job is looked at.
    static constexpr int CHECK_MS = 250;
    // At most this many threads stuck in a script are left behind.
    static constexpr int MAX_LEFT_BEHIND = 4;

    explicit WatchRenderer(WatchTarget target, QObject* parent = nullptr);
    ~WatchRenderer() override;
    WatchRenderer(const WatchRenderer&) = delete;
    WatchRenderer& operator=(const WatchRenderer&) = delete;

    // Loads the scripts again, then draws.
    void reload();
    // Draws with fresh metrics.
    void draw();

    const WatchTarget& target() const { return _target; }
    // The last frame as the device gets it, an error drawn over it; null
    // before the first.
    const QImage& frame() const { return _frame; }
    // The error the last frame shows ("file.py:LINE: message"), "" when it
    // drew cleanly.
    const std::string& error() const { return _error; }
    // How many loads have finished.
    int loads() const { return _loads; }
    // Whether the last load found the theme.
    bool theme_found() const { return _theme_found; }
    // How many frames have arrived.
    int frames() const { return _frames; }
    // Seconds the running job has overrun its deadline; 0 when none has.
    double overrun_s() const { return _overrun_s; }
    // True while a job runs.
    bool busy() const;
    // True once the stuck script holds the interpreter: no further job can
    // run in this process.
    bool interpreter_held() const { return _interpreter_held; }

    // Looks at the running job (what the timer does every CHECK_MS; public
    // for tests with a fake clock).
    void check();

    // Takes no further jobs and gives a running one up to `seconds` (on the
    // injectable clock) to finish. True when the thread ended; otherwise it
    // is left behind.
    bool stop(double seconds);

    // How many of this renderer's threads have not ended yet, those left
    // behind included; a program that ends by returning from main (rather
    // than by _Exit) lets them finish first.
    int running_threads() const;

Q_SIGNALS:
    // A frame arrived.
    void frame_ready();
    // A load finished (loads() counts it).
    void loaded();
    // The running job started or stopped overrunning its deadline, or the
    // overrun grew by a second.
    void responsiveness_changed();

public:
    struct Channel;  // what the event loop and one render thread share

private:
    void _start_thread();
    void _dispatch();
    void _finished(unsigned long long job_id, const QImage& frame, const QImage& logical,
                   const std::string& error, bool reloaded, bool theme_found);

    WatchTarget _target;
    double _start_s;
    std::shared_ptr<Channel> _channel;
    std::vector<std::shared_ptr<Channel>> _left_behind;
    QTimer _check_timer;

    bool _want_reload = false;
    bool _want_draw = false;
    unsigned long long _next_job = 1;
    unsigned long long _running_job = 0;  // 0: none
    bool _running_reload = false;
    double _job_started_s = 0.0;

    QImage _frame;
    QImage _last_good;  // the theme's last logical frame
    std::string _error;
    int _loads = 0;
    bool _theme_found = false;
    int _frames = 0;
    double _overrun_s = 0.0;
    bool _interpreter_held = false;
    bool _stopped = false;
};

// The watch on the event loop: the renderer, a folder watch that loads the
// theme again once a save has settled, a timer that redraws it with fresh
// metrics, and a line on standard output for each load, each new error and
// each time the theme stops responding.
class WatchSession : public QObject {
    Q_OBJECT

public:
    WatchSession(WatchTarget target, double interval_s, const QString& folder,
                 QObject* parent = nullptr);

    // The first load, then the redraws.
    void start();

    WatchRenderer& renderer() { return _renderer; }
    ThemeFolderWatch& folder_watch() { return _folder_watch; }

private:
    void _report_frame();
    void _report_responsiveness();

    WatchRenderer _renderer;
    ThemeFolderWatch _folder_watch;
    QTimer _live;
    std::string _reported_error;
    bool _reported_stuck = false;
};

}  // namespace lumetra::tools
