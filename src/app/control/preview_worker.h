#pragma once

#include "app/core/metrics/metrics.h"
#include "app/themes/theme.h"

#include <QImage>
#include <QString>
#include <QThread>

#include <atomic>

namespace lumetra {

// Renders one frame of a theme off the GUI thread for the preview pane, and
// ends. Results arrive queued: finished_ok or failed, then QThread's own
// finished.
class PreviewWorker : public QThread {
    Q_OBJECT

public:
    PreviewWorker(ThemeHandle theme, MetricsHub& metrics, int orientation,
                  QObject* parent = nullptr);

    int orientation() const { return _orientation; }
    const ThemeHandle& theme() const { return _theme; }
    // Clock time at which the render began; 0 before and after it.
    double render_since_s() const { return _render_since_s.load(); }

Q_SIGNALS:
    void finished_ok(const QImage& image, const lumetra::SysSnapshot& sample);
    // `unusable`: the theme drew, but what it returned is no image to show.
    void failed(const QString& message, bool unusable);

protected:
    void run() override;

private:
    ThemeHandle _theme;
    MetricsHub& _metrics;
    int _orientation;
    std::atomic<double> _render_since_s{0.0};
};

}  // namespace lumetra
