#include "app/control/preview_worker.h"

#include "app/core/orientation.h"
#include "app/platform/clock.h"

#include <QDateTime>

#include <exception>

namespace lumetra {

namespace {

// The preview shows a still, as if the theme had run for a second.
constexpr double PREVIEW_TIME_S = 1.0;

}  // namespace

PreviewWorker::PreviewWorker(ThemeHandle theme, MetricsHub& metrics, int orientation,
                             QObject* parent)
    : QThread(parent),
      _theme(std::move(theme)),
      _metrics(metrics),
      _orientation(normalize_orientation(orientation)) {}

void PreviewWorker::run() {
    // An exception leaving run() would end the process.
    try {
        const SysSnapshot sample = _metrics.sample();
        _render_since_s.store(clock().monotonic_s());
        QImage image =
            _theme.render_frame(sample, QDateTime::currentDateTime(), PREVIEW_TIME_S, _orientation);
        _render_since_s.store(0.0);
        Q_EMIT finished_ok(image, sample);
    } catch (const UnusableImageError& e) {
        _render_since_s.store(0.0);
        Q_EMIT failed(QString::fromUtf8(e.what()), true);
    } catch (const std::exception& e) {
        _render_since_s.store(0.0);
        Q_EMIT failed(QString::fromUtf8(e.what()), false);
    } catch (...) {
        _render_since_s.store(0.0);
        Q_EMIT failed(QStringLiteral("unknown error"), false);
    }
}

}  // namespace lumetra
