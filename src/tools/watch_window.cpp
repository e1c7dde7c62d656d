/*
 * Shows the renderer's last frame in a resizable widget and turns the renderer's state into one
 * status text. The renderer's two connected signals both refresh the title and schedule a repaint;
 * painting then reads frame and state straight from the renderer. Nothing is cached here, so the
 * renderer must outlive the window's use of it.
 */
#include "tools/watch_window.h"

#include "tools/watch_renderer.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace lumetra::tools {

namespace {

// The error's first line in the title; the whole text is over the frame.
QString first_line(const std::string& text) {
    const QString all = QString::fromStdString(text);
    // Without a newline indexOf gives -1, and left(-1) returns the whole text.
    return all.left(all.indexOf('\n'));
}

}  // namespace

WatchWindow::WatchWindow(WatchRenderer& renderer, QWidget* parent)
    : QWidget(parent), _renderer(renderer) {
    // Qt no longer clears the background, so paintEvent has to cover the entire widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    const WatchTarget& target = renderer.target();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize available = screen ? screen->availableGeometry().size() : QSize(1024, 768);
    resize(fitted_size(QSize(target.screen_w, target.screen_h), available));
    connect(&renderer, &WatchRenderer::frame_ready, this, [this] {
        _update_title();
        update();
    });
    connect(&renderer, &WatchRenderer::responsiveness_changed, this, [this] {
        _update_title();
        update();
    });
    _update_title();
}

QSize WatchWindow::fitted_size(QSize frame, QSize available) {
    if (frame.isEmpty()) return {1, 1};
    // For 720 x 1280 on 1024 x 768 free pixels, height gives 0.6 * 768 / 1280 = 0.36 and width
    // about 1.14, so the result is 259 x 461.
    const double scale = std::min({1.0, MAX_HEIGHT_SHARE * available.height() / frame.height(),
                                   MAX_WIDTH_SHARE * available.width() / frame.width()});
    return {std::max(1, static_cast<int>(std::lround(frame.width() * scale))),
            std::max(1, static_cast<int>(std::lround(frame.height() * scale)))};
}

QString WatchWindow::state_text() const {
    // The order matters: a first load that hangs has no frame yet, and must read as not responding
    // rather than loading.
    if (_renderer.interpreter_held())
        return QStringLiteral("not responding (stuck in the interpreter)");
    if (_renderer.overrun_s() > 0) {
        // The cast truncates, so an overrun of 0.4 s shows as 0 s.
        return QStringLiteral("not responding (%1 s past its deadline)")
            .arg(static_cast<int>(_renderer.overrun_s()));
    }
    if (_renderer.frames() == 0) return QStringLiteral("loading");
    if (!_renderer.error().empty()) return "error: " + first_line(_renderer.error());
    return QStringLiteral("ok");
}

void WatchWindow::_update_title() {
    setWindowTitle(QStringLiteral("lumetra-theme watch: %1 — %2")
                       .arg(QString::fromStdString(_renderer.target().theme_id), state_text()));
}

void WatchWindow::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QImage& frame = _renderer.frame();
    if (!frame.isNull()) {
        // Unlike the initial size, this follows the window and may enlarge; the centred remainder
        // stays black.
        const QSize fitted = frame.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                           fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, frame);
    }
    if (_renderer.overrun_s() > 0 || _renderer.interpreter_held()) {
        // The last frame stays; a band across its top says why it does not
        // change.
        const int band_h = std::max(24, height() / 6);
        const QRect band(0, 0, width(), band_h);
        painter.fillRect(band, QColor(0, 0, 0, 200));
        painter.setPen(Qt::white);
        painter.drawText(band.adjusted(6, 4, -6, -4), Qt::AlignCenter | Qt::TextWordWrap,
                         state_text());
    }
}

}  // namespace lumetra::tools
