#include "app/ui/virtual_display_window.h"

#include "app/core/virtual_display.h"
#include "app/platform/clock.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

namespace lumetra {

namespace {

// Averages each FACTOR x FACTOR block of `src` (RGB888) into one pixel of
// `dst`, dropping the last columns and rows that do not fill a block. A
// picture shown at a third of its size or less is mostly reduced this way,
// touching each source pixel once; the resampler then does the last,
// small step on a few times fewer pixels. The rows of a block are summed
// first, byte by byte across the whole row, which the compiler turns into
// wide additions; `sums` is scratch kept between calls. The factor is a
// constant of each instance, so that the averages divide by multiplying
// and the block's columns are summed without a loop.
template <int FACTOR>
void reduce_box_by(const QImage& src, QImage& dst, std::vector<std::uint16_t>& sums) {
    const int w = src.width() / FACTOR;
    const int h = src.height() / FACTOR;
    if (dst.width() != w || dst.height() != h || dst.format() != QImage::Format_RGB888 ||
        !dst.isDetached()) {
        dst = QImage(w, h, QImage::Format_RGB888);
        if (dst.isNull()) return;
    }
    // Sixteen bits hold the sum of up to 257 bytes: blocks of 16 x 16.
    static_assert(FACTOR * FACTOR <= 257);
    const int used = w * FACTOR * 3;
    sums.resize(static_cast<std::size_t>(used));
    constexpr std::uint32_t AREA = FACTOR * FACTOR;
    constexpr std::uint32_t HALF = AREA / 2;
    std::uint16_t* const acc = sums.data();
    for (int y = 0; y < h; ++y) {
        const uchar* first = src.constScanLine(y * FACTOR);
        for (int i = 0; i < used; ++i) acc[i] = first[i];
        for (int dy = 1; dy < FACTOR; ++dy) {
            const uchar* row = src.constScanLine(y * FACTOR + dy);
            for (int i = 0; i < used; ++i) acc[i] = static_cast<std::uint16_t>(acc[i] + row[i]);
        }
        uchar* out = dst.scanLine(y);
        const std::uint16_t* in = acc;
        for (int x = 0; x < w; ++x, out += 3) {
            std::uint32_t r = 0, g = 0, b = 0;
            for (int dx = 0; dx < FACTOR; ++dx, in += 3) {
                r += in[0];
                g += in[1];
                b += in[2];
            }
            out[0] = uchar((r + HALF) / AREA);
            out[1] = uchar((g + HALF) / AREA);
            out[2] = uchar((b + HALF) / AREA);
        }
    }
}

template <int... FACTORS>
void reduce_box_dispatch(const QImage& src, int factor, QImage& dst,
                         std::vector<std::uint16_t>& sums, std::integer_sequence<int, FACTORS...>) {
    (void)((factor == FACTORS + 2 ? (reduce_box_by<FACTORS + 2>(src, dst, sums), true) : false) ||
           ...);
}

// `src` (RGB888) as the 32-bit pixels that a window's backing store holds,
// so that painting copies them as they are. Painting a 24-bit picture
// converts it on every paint, in Qt's pooled threads.
void to_window_format(const QImage& src, QImage& dst) {
    const int w = src.width();
    const int h = src.height();
    if (dst.size() != src.size() || dst.format() != QImage::Format_RGB32 || !dst.isDetached()) {
        dst = QImage(w, h, QImage::Format_RGB32);
        if (dst.isNull()) return;
    }
    for (int y = 0; y < h; ++y) {
        const uchar* in = src.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(dst.scanLine(y));
        for (int x = 0; x < w; ++x, in += 3) out[x] = qRgb(in[0], in[1], in[2]);
    }
}

// reduce_box_by for a factor from 2 to VirtualDisplayWindow::MAX_BOX_FACTOR.
void reduce_box(const QImage& src, int factor, QImage& dst, std::vector<std::uint16_t>& sums) {
    reduce_box_dispatch(
        src, factor, dst, sums,
        std::make_integer_sequence<int, VirtualDisplayWindow::MAX_BOX_FACTOR - 1>{});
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
        _resampler.resize(_reduced, width(), height(), _resized);
    } else {
        _resampler.resize(content, width(), height(), _resized);
    }
    if (_resized.isNull()) return;
    to_window_format(_resized, _shown);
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
