#pragma once

// What the stream worker's tests share: a theme drawn in plain C++, a
// metrics hub that never touches AIDA64 or the system, and a recorder of
// the worker's signals.

#include "app/core/metrics/metrics.h"
#include "app/core/stream/stream_worker.h"
#include "app/platform/clock.h"

#include <QDeadlineTimer>
#include <QImage>
#include <QString>
#include <stdexcept>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lumetra::test {

// Draws a black frame at the pic size of a `width` x `height` canvas with
// one red pixel at its top left, so that tests can see how it was turned.
// Remembers what each call was given.
class TestTheme final : public FrameSource {
public:
    struct Call {
        int orient = 0;
        double t = 0.0;
        double fps = 0.0;
    };

    TestTheme(int width, int height) : _width(width), _height(height) {}

    // Drawing takes this long on the process clock.
    double cost_s = 0.0;
    // Calls fail_at to fail_at + fail_times - 1 (from 1) throw, as a
    // script's error at "bad.py:12".
    int fail_at = 0;
    int fail_times = 1;
    // Each call, once it has counted itself, runs this first (a theme that
    // waits for the test, say). Gets the call's number.
    std::function<void(int)> before_draw;
    // Draw at this size whatever the orientation.
    QSize fixed_size;

    std::string resolution_label() const override {
        return std::to_string(_width) + "×" + std::to_string(_height);
    }

    void render_frame(const SysSnapshot& snap, const QDateTime&, double t, int orient,
                      QImage& out) const override {
        int n = 0;
        {
            std::lock_guard lock(_mutex);
            _calls.push_back({orient, t, snap.fps});
            n = static_cast<int>(_calls.size());
        }
        if (before_draw) before_draw(n);
        if (fail_at > 0 && n >= fail_at && n < fail_at + fail_times)
            throw FrameError("sensor table empty", "bad.py:12");
        if (cost_s > 0) clock().sleep_s(cost_s);
        const bool turned = orient == 90 || orient == 270;
        const QSize size = fixed_size.isValid() ? fixed_size
                           : turned             ? QSize(_height, _width)
                                                : QSize(_width, _height);
        if (out.size() != size || !out.isDetached()) out = QImage(size, QImage::Format_RGB888);
        out.fill(Qt::black);
        out.setPixel(0, 0, qRgb(255, 0, 0));
    }

    std::vector<Call> calls() const {
        std::lock_guard lock(_mutex);
        return _calls;
    }

    // The frame with its bottom-left pixel green: what the display shows
    // with `text` over it. Remembers the texts.
    QImage draw_error(const QImage& frame, const std::string& text) const override {
        {
            std::lock_guard lock(_mutex);
            _errors.push_back(text);
        }
        QImage out = frame.convertToFormat(QImage::Format_RGB888);
        out.setPixel(0, out.height() - 1, qRgb(0, 255, 0));
        return out;
    }
    std::vector<std::string> errors() const {
        std::lock_guard lock(_mutex);
        return _errors;
    }

private:
    const int _width;
    const int _height;
    mutable std::mutex _mutex;
    mutable std::vector<Call> _calls;
    mutable std::vector<std::string> _errors;
};

// Synthetic samples only: an AIDA64 block nobody publishes and no system
// facility.
inline std::unique_ptr<MetricsHub> quiet_metrics() {
    return std::make_unique<MetricsHub>(std::make_unique<Aida64Collector>("lumetra-test-no-aida64"),
                                        std::make_unique<LocalCollector>(nullptr));
}

// Every signal of a worker, in order, recorded on the emitting thread.
class Recorder {
public:
    struct Event {
        std::string kind;  // status, frame_sent, failed, preview
        std::string text;
        long long frames = 0;
        double fps = 0.0;
        QSize size;
    };

    explicit Recorder(StreamWorker& worker) {
        QObject::connect(&worker, &StreamWorker::status,
                         [this](const QString& s) { _add("status", s.toStdString()); });
        QObject::connect(&worker, &StreamWorker::failed,
                         [this](const QString& s) { _add("failed", s.toStdString()); });
        QObject::connect(&worker, &StreamWorker::frame_sent, [this](qint64 n, double fps) {
            _add("frame_sent", {}, static_cast<long long>(n), fps);
        });
        QObject::connect(&worker, &StreamWorker::preview_frame, [this](const QImage& image) {
            _add("preview", {}, 0, 0.0, image.size());
        });
        QObject::connect(&worker, &StreamWorker::frame_failed,
                         [this](const QString& s) { _add("frame_failed", s.toStdString()); });
        QObject::connect(&worker, &StreamWorker::not_responding,
                         [this] { _add("not_responding", {}); });
        QObject::connect(&worker, &StreamWorker::frame_recovered,
                         [this] { _add("frame_recovered", {}); });
    }

    std::vector<Event> events() const {
        std::lock_guard lock(_mutex);
        return _events;
    }
    std::vector<Event> of(const std::string& kind) const {
        std::vector<Event> out;
        for (const Event& e : events()) {
            if (e.kind == kind) out.push_back(e);
        }
        return out;
    }
    std::vector<std::string> texts(const std::string& kind) const {
        std::vector<std::string> out;
        for (const Event& e : of(kind)) out.push_back(e.text);
        return out;
    }
    int count_status(const std::string& text) const {
        int n = 0;
        for (const Event& e : of("status")) n += e.text == text;
        return n;
    }

private:
    void _add(std::string kind, std::string text, long long frames = 0, double fps = 0.0,
              QSize size = {}) {
        std::lock_guard lock(_mutex);
        _events.push_back(Event{std::move(kind), std::move(text), frames, fps, size});
    }

    mutable std::mutex _mutex;
    std::vector<Event> _events;
};

// Owns a test's worker. Whatever way the test ends (a failed assertion
// included), the worker is stopped and its thread awaited before it is
// freed: destroying a running QThread ends the process, and a worker left
// running would carry on into the tests after. `before_stop` runs first, to
// take away hooks that refer to the test's locals.
struct StopAndWait {
    std::function<void()> before_stop;
    void operator()(StreamWorker* worker) const {
        if (before_stop) before_stop();
        if (worker->isRunning()) {
            worker->stop();
            if (!worker->wait(QDeadlineTimer(60000))) {
                worker->terminate();
                worker->wait();
            }
        }
        delete worker;
    }
};
using OwnedWorker = std::unique_ptr<StreamWorker, StopAndWait>;

// Runs the worker to its end; false if it is still running after a minute,
// which only a hang would take with the fake clock.
inline bool run_to_end(StreamWorker& worker) {
    worker.start();
    return worker.wait(QDeadlineTimer(60000));
}

}  // namespace lumetra::test
