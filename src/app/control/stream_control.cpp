#include "app/control/stream_control.h"

#include "app/core/device/device_service.h"
#include "app/core/orientation.h"
#include "app/core/stream/session_service.h"
#include "app/core/stream/stream_keeper.h"
#include "app/core/stream/stream_worker.h"
#include "app/platform/clock.h"
#include "app/script/deadline.h"

#include <algorithm>
#include <utility>

namespace lumetra {

namespace {

// How often the bounded waits of shutdown look at a thread.
constexpr double THREAD_POLL_S = 0.01;

// Waits for a thread through the injectable clock, so that tests of the
// shutdown bound run without real waiting. Gives false when time ran out.
bool wait_for_thread(const QThread& thread, int timeout_ms) {
    Clock& c = clock();
    const double deadline = c.monotonic_s() + timeout_ms / 1000.0;
    while (thread.isRunning()) {
        if (c.monotonic_s() >= deadline) return false;
        c.sleep_s(THREAD_POLL_S);
    }
    return true;
}

}  // namespace

StreamControl::StreamControl(MetricsHub& metrics, DeviceService& device, QObject* parent)
    : QObject(parent),
      _metrics(metrics),
      _device(device),
      _keeper(std::make_unique<StreamKeeper>(device)),
      _hooks(new HookRunner(this)) {
    connect(_hooks, &HookRunner::failed, this, &StreamControl::hook_failed);
    _watch_timer.setInterval(WATCH_INTERVAL_MS);
    connect(&_watch_timer, &QTimer::timeout, this, &StreamControl::watch_threads);
    _watch_timer.start();
}

StreamControl::~StreamControl() {
    _watch_timer.stop();
    // Destroying a running QThread ends the process: a worker that still
    // runs is left to the process's end, with what it uses.
    if (_worker && _worker->isRunning()) (void)_worker.release();
    if (_preview_worker && _preview_worker->isRunning()) _preview_worker->setParent(nullptr);
}

void StreamControl::start(const ThemeHandle& theme, const StartOptions& options) {
    if (streaming()) return;
    auto next = std::make_unique<StreamWorker>(
        as_frame_source(theme, options.hook_settings), _device, _metrics, options.interval_s,
        options.encode_jpeg, options.live_preview, options.orientation);
    StreamWorker* w = next.get();
    connect(w, &StreamWorker::status, this, [this, w](const QString& text) {
        if (_worker.get() == w) Q_EMIT status(text);
    });
    connect(w, &StreamWorker::failed, this, [this, w](const QString& text) {
        if (_worker.get() == w) Q_EMIT failed(text);
    });
    connect(w, &StreamWorker::frame_sent, this, [this, w](qint64 frames, double rate) {
        if (_worker.get() == w) Q_EMIT frame_sent(frames, rate);
    });
    connect(w, &StreamWorker::preview_frame, this, [this, w](const QImage& image) {
        if (_worker.get() == w) Q_EMIT preview_frame(image);
    });
    connect(w, &StreamWorker::frame_failed, this, [this, w](const QString& text) {
        if (_worker.get() == w) Q_EMIT frame_failed(text);
    });
    connect(w, &StreamWorker::frame_recovered, this, [this, w] {
        if (_worker.get() == w) Q_EMIT frame_recovered();
    });
    // The stream says so itself as soon as it shows it on the display; the
    // watch then does not say it again.
    connect(w, &StreamWorker::not_responding, this, [this, w] {
        if (_worker.get() != w || _reported_stuck || _stop_asked_s > 0.0) return;
        _reported_stuck = true;
        Q_EMIT theme_not_responding(_stream_theme ? _stream_theme->name() : std::string());
    });
    // A finished signal still queued from an earlier worker must not end
    // the stream that replaced it.
    connect(w, &QThread::finished, this, [this, w] { _on_worker_finished(w); });
    // After the finished handler above, so that the keeper's word on what
    // comes next is the line that stays.
    _keeper->watch(*w);
    _worker_resumed = options.resumed;
    _end_note.clear();
    _worker = std::move(next);
    _stream_theme = theme;
    _stop_asked_s = 0.0;
    _reported_stuck = false;
    _worker->start();
}

void StreamControl::_on_worker_finished(StreamWorker* w) {
    if (_worker.get() == w) {
        _stop_asked_s = 0.0;
        Q_EMIT stream_finished(std::exchange(_end_note, QString()));
        return;
    }
    _left_behind.release_stream(w);
}

void StreamControl::stop(const QString& note) {
    _keeper->user_stopped();
    if (!note.isEmpty()) _end_note = note;
    if (!_worker) return;
    _worker->stop();
    // Never a blocking wait: a stream stuck in its theme is given up on by
    // watch_threads after STREAM_WAIT_MS.
    if (_worker->isRunning() && _stop_asked_s == 0.0) _stop_asked_s = clock().monotonic_s();
}

void StreamControl::replace_theme(const ThemeHandle& theme) {
    if (!streaming()) return;
    _worker->replace_source(as_frame_source(theme));
    _stream_theme = theme;
    _reported_stuck = false;
}

bool StreamControl::streaming() const {
    return _worker && _worker->isRunning();
}

bool StreamControl::waits_for_display() const {
    if (!_worker || !_worker->display_gone() || _worker->stop_requested()) return false;
    // A user's start that found no display says so in a box; the keeper
    // still waits for the display.
    return _worker_resumed || _worker->stats().streaming_since_s > 0.0;
}

void StreamControl::preview(const ThemeHandle& theme, int orient) {
    if (_shut_down) return;
    // The status line already says that a stuck theme does not respond.
    for (const auto& stuck : _unresponsive) {
        if (stuck == theme) return;
    }
    if (_preview_worker) {
        if (!(_preview_worker->theme() == theme) || _preview_worker->orientation() != orient) {
            _preview_wanted = true;
        }
        return;
    }
    _preview_wanted = false;
    auto* w = new PreviewWorker(theme, _metrics, orient, this);
    connect(w, &PreviewWorker::finished_ok, this,
            [this, w](const QImage& image, const SysSnapshot& sample) {
                if (_preview_worker == w)
                    Q_EMIT preview_ready(image, sample, w->theme(), w->orientation());
            });
    connect(w, &PreviewWorker::failed, this, [this, w](const QString& msg, bool unusable) {
        if (_preview_worker == w)
            Q_EMIT preview_failed(msg, w->theme(), w->orientation(), unusable);
    });
    connect(w, &QThread::finished, this, [this, w] {
        std::erase_if(_unresponsive, [w](const ThemeHandle& t) { return t == w->theme(); });
        if (_preview_worker == w) {
            _preview_worker = nullptr;
            if (std::exchange(_preview_wanted, false)) Q_EMIT preview_wanted();
        } else {
            // Left behind and ended after all: the theme, or Python,
            // responds again.
            Q_EMIT preview_recovered(w->theme());
        }
        w->deleteLater();
    });
    _preview_worker = w;
    w->start();
}

void StreamControl::push_hook(const ThemeHandle& theme, const AppSettings& settings) {
    _hooks->push(theme, settings);
}

bool StreamControl::hooks_busy() const {
    return _hooks->busy();
}

void StreamControl::set_display_settings(const DisplaySettings& settings) {
    _keeper->set_display_settings(settings);
}

void StreamControl::follow(SessionService& session) {
    _keeper->follow(session);
}

void StreamControl::shutdown() {
    if (_shut_down) return;
    _shut_down = true;
    // Quit wins over any resume.
    _keeper->user_stopped();
    _watch_timer.stop();
    if (_preview_worker && _preview_worker->isRunning()) {
        wait_for_thread(*_preview_worker, PREVIEW_WAIT_MS);
    }
    if (_worker && _worker->isRunning()) {
        _worker->stop();
        wait_for_thread(*_worker, STREAM_WAIT_MS);
    }
}

bool StreamControl::has_running_threads() const {
    const auto running = [](const QThread* t) { return t && t->isRunning(); };
    return running(_worker.get()) || running(_preview_worker.data()) || _left_behind.running() ||
           hooks_busy();
}

void StreamControl::watch_threads() {
    const double now = clock().monotonic_s();
    const double stuck_after = RENDER_DEADLINE_S + script::STUCK_GRACE_S;
    const auto report = [this](const std::string& name) {
        if (script::interpreter_blocked()) {
            Q_EMIT interpreter_busy();
        } else {
            Q_EMIT theme_not_responding(name);
        }
    };

    // Python held for good by a script stuck in C: nothing else can draw
    // until it lets go, which is said once.
    const bool blocked = script::interpreter_blocked();
    if (blocked && !_said_busy) Q_EMIT interpreter_busy();
    _said_busy = blocked;

    // A stop that the stream has not honoured within the bounded wait: the
    // stream is left behind and counts as ended.
    if (_worker && _worker->isRunning() && _stop_asked_s > 0.0 &&
        now - _stop_asked_s >= STREAM_WAIT_MS / 1000.0) {
        _stop_asked_s = 0.0;
        _left_behind.add_stream(std::move(_worker));
        Q_EMIT stream_finished(std::exchange(_end_note, QString()));
    }
    if (_worker && _worker->isRunning()) {
        // A stream's frame may be late; only a theme silent for the
        // stream's own bound does not respond.
        const double since = _worker->render_since_s();
        if (since > 0.0 && now - since >= StreamWorker::NOT_RESPONDING_S + script::STUCK_GRACE_S) {
            if (!_reported_stuck && _stop_asked_s == 0.0) {
                report(_stream_theme ? _stream_theme->name() : std::string());
            }
            _reported_stuck = true;
        } else if (since == 0.0) {
            _reported_stuck = false;
        }
    }

    if (_preview_worker && _preview_worker->isRunning()) {
        const double since = _preview_worker->render_since_s();
        if (since > 0.0 && now - since >= stuck_after) {
            PreviewWorker* stuck = _preview_worker;
            const ThemeHandle theme = stuck->theme();
            _unresponsive.push_back(theme);
            _preview_worker = nullptr;
            _left_behind.add(stuck);
            report(theme.name());
            Q_EMIT preview_stuck(theme);
            if (std::exchange(_preview_wanted, false)) Q_EMIT preview_wanted();
        }
    }
}

}  // namespace lumetra
