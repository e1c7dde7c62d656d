#pragma once

#include "app/core/metrics.h"
#include "app/themes/theme.h"

#include <QImage>
#include <QString>
#include <QThread>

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

Q_SIGNALS:
    void finished_ok(const QImage& image, const lumetra::SysSnapshot& sample);
    void failed(const QString& message);

protected:
    void run() override;

private:
    ThemeHandle _theme;
    MetricsHub& _metrics;
    int _orientation;
};

}  // namespace lumetra
