#include "app/ui/virtual_display_window.h"

#include "app/platform/clock.h"
#include "app/core/virtual_display.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace lumetra {

namespace {

// Averages each factor x factor block of `src` (RGB888) into one pixel of
// `dst`, dropping the last columns and rows that do not fill a block. A
// picture shown at a third of its size or less is mostly reduced this way,
// touching each source pixel once; the resampler then does the last,
// small step on a few times fewer pixels. The rows of a block are summed
// first, byte by byte across the whole row, which the compiler turns into
// wide additions; `sums` is scratch kept between calls.
void reduce_box(const QImage& src, int factor, QImage& dst, std::vector<std::uint16_t>& sums) {
    const int w = src.width() / factor;
    const int h = src.height() / factor;
    if (dst.width() != w || dst.height() != h || dst.format() != QImage::Format_RGB888 ||
        !dst.isDetached()) {
        dst = QImage(w, h, QImage::Format_RGB888);
        if (dst.isNull()) return;
    }
    // Sixteen bits hold the sum of up to 257 bytes: blocks of 16 x 16.
    const int used = w * factor * 3;
    sums.resize(static_cast<std::size_t>(used));
    const std::uint32_t area = static_cast<std::uint32_t>(factor * factor);
    const std::uint32_t half = area / 2;
    std::uint16_t* const acc = sums.data();
    for (int y = 0; y < h; ++y) {
        const uchar* first = src.constScanLine(y * factor);
        for (int i = 0; i < used; ++i) acc[i] = first[i];
        for (int dy = 1; dy < factor; ++dy) {
            const uchar* row = src.constScanLine(y * factor + dy);
            for (int i = 0; i < used; ++i) acc[i] = static_cast<std::uint16_t>(acc[i] + row[i]);
        }
        uchar* out = dst.scanLine(y);
        const std::uint16_t* in = acc;
        for (int x = 0; x < w; ++x, out += 3) {
            std::uint32_t r = 0, g = 0, b = 0;
            for (int dx = 0; dx < factor; ++dx, in += 3) {
                r += in[0];
                g += in[1];
                b += in[2];
            }
            out[0] = uchar((r + half) / area);
            out[1] = uchar((g + half) / area);
            out[2] = uchar((b + half) / area);
        }
    }
}

}  // namespace

VirtualDisplayWindow::VirtualDisplayWindow(VirtualDisplay& display, QWidget* parent)
    : QWidget(parent), _display(display) {
    setWindowTitle(QString::fromLatin1(TITLE));
    const double scale =
        std::min(1.0, double(MAX_SIDE) / std::max(display.width(), display.height()));
    setFixedSize(std::max(1, int(display.width() * scale)),
                 std::max(1, int(display.height() * scale)));
    // Every pixel is painted each time: nothing to clear or blend first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    _display.set_content_listener([this] {
        if (_seen.load() && !_pending.exchange(true)) {
            QMetaObject::invokeMethod(this, &VirtualDisplayWindow::_refresh, Qt::QueuedConnection);
        }
    });
}

VirtualDisplayWindow::~VirtualDisplayWindow() {
    // Waits for a listener call in progress; a refresh already queued dies
    // with this object.
    _display.set_content_listener(nullptr);
}

bool VirtualDisplayWindow::display_server_present() {
    const QString platform = QGuiApplication::platformName();
    return !platform.isEmpty() && platform != QLatin1String("offscreen") &&
           platform != QLatin1String("minimal");
}

void VirtualDisplayWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    _update_seen();
}

void VirtualDisplayWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _update_seen();
}

void VirtualDisplayWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) _update_seen();
}

void VirtualDisplayWindow::_update_seen() {
    const bool seen = isVisible() && !isMinimized();
    // Coming into view, the window catches up with the picture it missed.
    if (seen && !_seen.exchange(true)) {
        _queue_refresh();
    } else if (!seen) {
        _seen.store(false);
    }
}

void VirtualDisplayWindow::_queue_refresh() {
    if (!_pending.exchange(true)) {
        QMetaObject::invokeMethod(this, &VirtualDisplayWindow::_refresh, Qt::QueuedConnection);
    }
}

void VirtualDisplayWindow::_refresh() {
    if (!_seen.load()) {
        // Hidden since the refresh was queued; showing the window asks again.
        _pending.store(false);
        return;
    }
    const double now_s = clock().monotonic_s();
    const double since_ms = (now_s - _last_refresh_s) * 1000.0;
    if (_last_refresh_s >= 0.0 && since_ms < REFRESH_MS) {
        if (!_timer_queued) {
            _timer_queued = true;
            QTimer::singleShot(std::max(1, REFRESH_MS - int(since_ms)), this, [this] {
                _timer_queued = false;
                _refresh();
            });
        }
        return;
    }
    _last_refresh_s = now_s;
    // Cleared before the picture is taken: a frame arriving meanwhile
    // queues the next refresh instead of being missed.
    _pending.store(false);
    // The content shares the sender's buffer only while it is scaled here,
    // well within the time the sender takes to come back to that buffer.
    QImage content = _display.content();
    if (content.isNull()) return;
    if (content.format() != QImage::Format_RGB888) content = imaging::to_host_format(content);
    const int factor =
        std::min({content.width() / width(), content.height() / height(), MAX_BOX_FACTOR});
    if (factor >= 2) {
        reduce_box(content, factor, _reduced, _row_sums);
        content = QImage();
        if (_reduced.isNull()) return;
        _resampler.resize(_reduced, width(), height(), _shown);
    } else {
        _resampler.resize(content, width(), height(), _shown);
    }
    ++_scaled;
    update();
}

void VirtualDisplayWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (_shown.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    painter.drawImage(0, 0, _shown);
}

}  // namespace lumetra
