/*
 * Draws a theme repeatedly on a worker thread and hands each frame back to the renderer's Qt
 * thread. The renderer has one job in flight at a time; requests made meanwhile are merged into
 * two flags and sent when the job is done. A job passes through a mutex-guarded Channel to the
 * worker's ThreadState, which loads or draws, and the outcome returns as a queued call. A timer
 * compares the job's time with its deadline, and a pending reload can replace a stuck worker with
 * a fresh one. WatchSession turns script changes and interval ticks into requests and prints the
 * results.
 */
#include "tools/watch_renderer.h"

#include "app/core/metrics/metrics.h"
#include "app/core/orientation.h"
#include "app/platform/clock.h"
#include "app/script/deadline.h"
#include "app/script/error_overlay.h"
#include "app/themes/loader.h"

#include <QDateTime>
#include <QMetaObject>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace lumetra::tools {

namespace {

// A load runs every script of the folder and then draws; a draw only draws.
constexpr double RELOAD_DEADLINE_S = LOAD_DEADLINE_S + RENDER_DEADLINE_S;

// Load errors shown over the frame; the rest are in `lumetra-theme list`.
constexpr size_t MAX_ERRORS_SHOWN = 3;

// Carries all that changes from frame to frame, the last good image included, so that the worker
// never reads the renderer's fields from its own thread.
struct Job {
    unsigned long long id = 0;
    bool reload = false;
    double t = 0.0;  // seconds since the watch started, as the theme gets it
    QDateTime now;
    QImage last_good;
};

// A failed draw still brings a frame, the last good one with the error over it. The theme's own
// image travels separately and without the overlay, so that overlays never pile up on the image
// kept as last good.
struct Outcome {
    QImage frame;
    QImage logical;  // the theme's new frame; null when it failed
    std::string error;
    bool reloaded = false;
    bool theme_found = false;
};

// The theme's state on one render thread. Python objects live and die here.
class ThreadState {
public:
    explicit ThreadState(const WatchTarget& target) : _target(target) {}

    // `still_current` says whether this thread's results are still wanted;
    // a left-behind thread must not replace the cache's themes.
    template <class StillCurrent>
    Outcome run(const Job& job, StillCurrent still_current) {
        Outcome out;
        if (job.reload) {
            _load(still_current);
            out.reloaded = true;
        }
        out.theme_found = _theme.has_value();
        // Load errors are the starting value, so a theme that draws well still shows those of
        // other scripts in the folder. An error from the draw itself replaces them.
        std::string error = _load_error;
        if (_theme) {
            try {
                // Made at the first draw and kept for later ones, on the thread that uses it.
                if (!_hub) _hub = std::make_unique<MetricsHub>();
                const SysSnapshot snap = _hub->sample();
                out.logical = _theme->render_frame(snap, job.now, job.t, _target.orient);
            } catch (const ThemeError& e) {
                error = (e.where().empty() ? std::string() : e.where() + ": ") + e.what();
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        out.error = error;
        try {
            // After a failed draw the last good image stands in; if there has been none, _compose
            // starts from black.
            out.frame = _compose(out.logical.isNull() ? job.last_good : out.logical, error);
        } catch (const std::exception& e) {
            // The frame stays null here, so _finished keeps the previous one and only the error
            // text changes.
            out.error = e.what();
        }
        // Writing happens on the worker, so a slow disk does not hold up the Qt thread.
        if (!_target.out.isEmpty() && !out.frame.isNull()) _write(out.frame);
        return out;
    }

private:
    template <class StillCurrent>
    void _load(StillCurrent still_current) {
        _theme.reset();
        _load_error.clear();
        ThemeCache& cache = theme_cache();
        const QString folder = cache.themes_path();
        // Results are gathered here and handed to the cache only at the end, so a load that hangs
        // halfway leaves the cache's themes as they were.
        DiscoveryResult found;
        for (const QString& name : cache.discovery_entries())
            ThemeCache::load_entry(folder, name, found);
        for (const ThemeHandle& t : found.themes) {
            if (t.id() == _target.theme_id) {
                _theme = t;
                break;
            }
        }
        // Joined with line breaks between them and none in front: of five errors the first three
        // are shown, on separate lines.
        for (size_t i = 0; i < found.errors.size() && i < MAX_ERRORS_SHOWN; ++i)
            _load_error += (i ? "\n" : "") + found.errors[i];
        // The missing id goes first and the load errors, which may explain it, follow below.
        if (!_theme) {
            _load_error = "no theme with id '" + _target.theme_id + "'" +
                          (_load_error.empty() ? "" : "\n" + _load_error);
        }
        // Scripts that ask the cache for another theme see this load.
        if (still_current()) cache.commit(std::move(found));
    }

    // The frame as the device gets it, the error drawn over it. The error
    // is drawn at the logical size, so that it reads upright on the mounted
    // screen like the theme's own text.
    QImage _compose(const QImage& good, const std::string& error) const {
        const PicSize pic = pic_size(_target.screen_w, _target.screen_h, _target.orient);
        QImage logical = good;
        // Nothing has been drawn successfully yet, so the error needs a background of the right
        // shape.
        if (logical.isNull()) {
            logical = QImage(pic.width, pic.height, QImage::Format_RGB888);
            logical.fill(Qt::black);
        }
        if (!error.empty()) {
            // Only a frame with an error is scaled here. It makes the overlay's text land at the
            // picture's final size instead of being stretched with the theme's image.
            if (logical.width() != pic.width || logical.height() != pic.height)
                logical = logical.scaled(pic.width, pic.height);
            logical = script::draw_error_overlay(logical, error);
        }
        return prepare_frame(logical, _target.screen_w, _target.screen_h, _target.orient);
    }

    void _write(const QImage& frame) const {
        // QSaveFile writes to a temporary file and replaces the target on commit, so a viewer that
        // reloads the file never meets half a PNG. If saving fails, commit is not reached and the
        // old file stays.
        QSaveFile file(_target.out);
        if (!file.open(QIODevice::WriteOnly) || !frame.save(&file, "PNG") || !file.commit()) {
            std::fprintf(stderr, "lumetra-theme watch: cannot write %s\n",
                         qUtf8Printable(_target.out));
        }
    }

    const WatchTarget _target;
    std::optional<ThemeHandle> _theme;
    std::string _load_error;  // why the theme is not loaded, or ""
    std::unique_ptr<MetricsHub> _hub;
};

}  // namespace

// Shared by the renderer and one worker through shared_ptr, so it lasts as long as the
// longer-lived of the two. The mutex guards job, quit, ended and receiver.
struct WatchRenderer::Channel {
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<Job> job;
    bool quit = false;
    bool ended = false;
    // Where results go; null once the renderer is gone or has left this
    // thread behind. Cleared under the mutex, so that a result is never
    // posted to a renderer being destroyed.
    WatchRenderer* receiver = nullptr;
    Interrupt ended_signal;
    std::thread thread;

    static void run(const std::shared_ptr<Channel>& ch, const WatchTarget& target) {
        // The thread's Python objects go before it counts as ended.
        {
            ThreadState state(target);
            for (;;) {
                Job job;
                {
                    std::unique_lock lock(ch->mutex);
                    // The condition is tested under the lock before sleeping and after each
                    // wake-up, so a job stored early is not missed and a spurious wake-up does no
                    // harm.
                    ch->wake.wait(lock, [&] { return ch->quit || ch->job.has_value(); });
                    // Tested before the job is taken, so a job still waiting at the end is
                    // dropped.
                    if (ch->quit) break;
                    job = std::move(*ch->job);
                    ch->job.reset();
                }
                const auto still_current = [&] {
                    std::lock_guard lock(ch->mutex);
                    return ch->receiver != nullptr;
                };
                Outcome outcome;
                try {
                    // Runs without the lock, so the Qt thread can reach the channel while a script
                    // is busy.
                    outcome = state.run(job, still_current);
                } catch (const std::exception& e) {
                    // What the script's own errors do not cover (a folder that
                    // cannot be read, memory): shown like them.
                    outcome.error = e.what();
                    // Lets a load that threw be counted and reported as a failed one.
                    outcome.reloaded = job.reload;
                }
                std::lock_guard lock(ch->mutex);
                if (WatchRenderer* r = ch->receiver) {
                    // Posted while the mutex is held, so the receiver cannot be cleared in
                    // between. Qt discards queued calls whose target object is destroyed, which
                    // keeps the captured pointer from outliving the renderer.
                    QMetaObject::invokeMethod(
                        r,
                        [r, id = job.id, outcome = std::move(outcome)] {
                            r->_finished(id, outcome.frame, outcome.logical, outcome.error,
                                         outcome.reloaded, outcome.theme_found);
                        },
                        Qt::QueuedConnection);
                }
            }
        }
        {
            std::lock_guard lock(ch->mutex);
            ch->ended = true;
        }
        // Raised after the flag is set, so that a waiter woken by it finds ended true.
        ch->ended_signal.raise();
    }
};

// The moment of construction is zero for the time given to the theme. The worker sleeps until the
// first request.
WatchRenderer::WatchRenderer(WatchTarget target, QObject* parent)
    : QObject(parent), _target(std::move(target)), _start_s(clock().monotonic_s()) {
    _check_timer.setInterval(CHECK_MS);
    connect(&_check_timer, &QTimer::timeout, this, [this] { check(); });
    _check_timer.start();
    _start_thread();
}

// A std::thread destroyed while joinable ends the process, so the worker must be joined or
// detached first.
WatchRenderer::~WatchRenderer() {
    if (!_stopped) stop(0.5);
}

// The thread gets its own copy of the target and a share of the channel, so it can outlive this
// object.
void WatchRenderer::_start_thread() {
    _channel = std::make_shared<Channel>();
    _channel->receiver = this;
    _channel->thread = std::thread(Channel::run, _channel, _target);
}

bool WatchRenderer::busy() const {
    // Zero stands for no job, so no job may carry that id.
    return _running_job != 0;
}

void WatchRenderer::reload() {
    _want_reload = true;
    // A reload also draws, so a waiting draw is covered by it.
    _want_draw = false;
    // Gives a stuck worker the chance to be replaced now rather than at the next timer tick. If
    // that already sent the reload, the dispatch below finds the renderer busy and does nothing.
    check();
    _dispatch();
}

void WatchRenderer::draw() {
    if (!_want_reload) _want_draw = true;
    _dispatch();
}

void WatchRenderer::_dispatch() {
    // Returning here leaves the flags set. The request is kept for the next dispatch, so three
    // ticks during one slow draw lead to a single further draw.
    if (_stopped || _interpreter_held || busy() || !(_want_reload || _want_draw)) return;
    Job job;
    job.id = _next_job++;
    job.reload = _want_reload;
    const double now_s = clock().monotonic_s();
    job.t = now_s - _start_s;
    job.now = QDateTime::currentDateTime();
    job.last_good = _last_good;
    // Cleared before the job runs, so a save made during it counts as a new request.
    _want_reload = _want_draw = false;
    _running_job = job.id;
    _running_reload = job.reload;
    _job_started_s = now_s;
    {
        std::lock_guard lock(_channel->mutex);
        _channel->job = std::move(job);
    }
    _channel->wake.notify_one();
}

void WatchRenderer::check() {
    if (!busy() || _stopped) return;
    const double deadline_s = _running_reload ? RELOAD_DEADLINE_S : RENDER_DEADLINE_S;
    const double overrun_s = std::max(0.0, clock().monotonic_s() - _job_started_s - deadline_s);
    // Signals when the deadline is first passed and at each new whole second: 0 to 0.3 does, 0.3
    // to 0.8 does not, 0.8 to 1.1 does.
    const bool changed =
        (overrun_s > 0) != (_overrun_s > 0) || std::floor(overrun_s) != std::floor(_overrun_s);
    _overrun_s = overrun_s;
    if (overrun_s > script::STUCK_GRACE_S) {
        if (!_interpreter_held && script::interpreter_blocked()) {
            // The stuck call holds Python for everyone: no load or draw can
            // run again until the process ends.
            _interpreter_held = true;
            Q_EMIT responsiveness_changed();
            return;
        }
        // Threads that have since ended no longer count towards the limit tested below.
        std::erase_if(_left_behind, [](const std::shared_ptr<Channel>& c) {
            std::lock_guard lock(c->mutex);
            return c->ended;
        });
        // Without a waiting reload the stuck call is left to go on and may still deliver. At the
        // limit the reload waits until a left-behind thread ends or the current call returns.
        if (_want_reload && !_interpreter_held && _left_behind.size() < MAX_LEFT_BEHIND) {
            // A save may have fixed the script: load it on a fresh thread
            // and leave the stuck one to itself.
            {
                std::lock_guard lock(_channel->mutex);
                // From here the old worker can neither post its result nor commit its load, and it
                // quits once the script returns.
                _channel->receiver = nullptr;
                _channel->quit = true;
            }
            _channel->wake.notify_one();
            _channel->thread.detach();
            _left_behind.push_back(std::move(_channel));
            _start_thread();
            // Marks the renderer idle for the new worker. A result of the old job that was already
            // queued no longer matches and is ignored by _finished.
            _running_job = 0;
            _overrun_s = 0.0;
            Q_EMIT responsiveness_changed();
            _dispatch();
            return;
        }
    }
    if (changed) Q_EMIT responsiveness_changed();
}

void WatchRenderer::_finished(unsigned long long job_id, const QImage& frame, const QImage& logical,
                              const std::string& error, bool reloaded, bool theme_found) {
    // Drops results that were queued before their worker was replaced or the renderer stopped.
    if (job_id != _running_job || _stopped) return;
    _running_job = 0;
    if (!logical.isNull()) _last_good = logical;
    if (!frame.isNull()) _frame = frame;
    _error = error;
    // The fields are set before the signal, so that its slots read the new state.
    if (reloaded) {
        ++_loads;
        _theme_found = theme_found;
        Q_EMIT loaded();
    }
    ++_frames;
    if (_overrun_s > 0) {
        _overrun_s = 0.0;
        Q_EMIT responsiveness_changed();
    }
    Q_EMIT frame_ready();
    // Comes last, to send whatever was asked for while this job ran.
    _dispatch();
}

// Returns whether the worker ended in time. Taking the mutex to clear the receiver also waits for
// a result just being posted.
bool WatchRenderer::stop(double seconds) {
    _stopped = true;
    _check_timer.stop();
    {
        std::lock_guard lock(_channel->mutex);
        _channel->receiver = nullptr;
        _channel->quit = true;
    }
    _channel->wake.notify_one();
    clock().pause_s(seconds, _channel->ended_signal);
    bool ended = false;
    {
        std::lock_guard lock(_channel->mutex);
        ended = _channel->ended;
    }
    // Not joinable when an earlier call has already joined or detached the thread.
    if (!_channel->thread.joinable()) return ended;
    if (ended) {
        // Does not wait on a script: a thread marked as ended has only its last few steps to go.
        _channel->thread.join();
    } else {
        // Still inside the script: it keeps the channel alive on its own.
        _channel->thread.detach();
    }
    return ended;
}

}  // namespace lumetra::tools

namespace lumetra::tools {

WatchSession::WatchSession(WatchTarget target, double interval_s, const QString& folder,
                           QObject* parent)
    : QObject(parent), _renderer(std::move(target)), _folder_watch(folder) {
    connect(&_folder_watch, &ThemeFolderWatch::scripts_changed, this,
            [this] { _renderer.reload(); });
    // QTimer takes whole milliseconds: 1.5 seconds become 1500.
    _live.setInterval(static_cast<int>(interval_s * 1000));
    connect(&_live, &QTimer::timeout, this, [this] { _renderer.draw(); });
    connect(&_renderer, &WatchRenderer::loaded, this, [this] {
        // Prints, for example, "loaded clock (2)", with ": failed" after it when the theme was not
        // found. Flushing shows the line at once even when stdout is a pipe.
        std::printf("loaded %s (%d)%s\n", _renderer.target().theme_id.c_str(), _renderer.loads(),
                    _renderer.theme_found() ? "" : ": failed");
        std::fflush(stdout);
    });
    connect(&_renderer, &WatchRenderer::frame_ready, this, [this] { _report_frame(); });
    connect(&_renderer, &WatchRenderer::responsiveness_changed, this,
            [this] { _report_responsiveness(); });
}

// The signals are connected in the constructor, so the first load is reported like later ones.
void WatchSession::start() {
    _renderer.reload();
    _live.start();
}

void WatchSession::_report_frame() {
    const std::string& error = _renderer.error();
    // An error that comes back with every frame is printed once. A frame without error empties the
    // remembered text, so the same error is printed again if it returns later.
    if (!error.empty() && error != _reported_error) {
        std::printf("error: %s\n", error.c_str());
        std::fflush(stdout);
    }
    _reported_error = error;
}

void WatchSession::_report_responsiveness() {
    const bool stuck = _renderer.overrun_s() > 0 || _renderer.interpreter_held();
    // The signal repeats while a call overruns, but a line is printed only when the state flips.
    if (stuck == _reported_stuck) return;
    _reported_stuck = stuck;
    if (stuck) {
        std::printf("not responding: %s\n",
                    _renderer.interpreter_held()
                        ? "the theme holds the interpreter; end the watch and start it again"
                        : "the theme is still drawing past its deadline");
    } else {
        std::printf("responding again\n");
    }
    std::fflush(stdout);
}

int WatchRenderer::running_threads() const {
    int running = 0;
    const auto count = [&](const std::shared_ptr<Channel>& c) {
        std::lock_guard lock(c->mutex);
        // A left-behind thread stays in the list until check clears it out, so those that have
        // ended are passed over here.
        if (!c->ended) ++running;
    };
    count(_channel);
    for (const auto& c : _left_behind) count(c);
    return running;
}

}  // namespace lumetra::tools
