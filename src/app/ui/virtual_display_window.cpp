#include "app/ui/virtual_display_window.h"

#include "app/core/device/virtual_display.h"
#include "app/core/imaging/imaging.h"
#include "app/platform/clock.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QTimer>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace lumetra {

namespace {

// Averages each FACTOR x FACTOR block of `src` (RGB888) into one pixel of
// `dst` (RGB32, the backing store's format, so that painting copies it as it
// is), dropping the last columns and rows that do not fill a block: less
// than one pixel of the result. Each source pixel is read once. The rows of
// a block are summed first, byte by byte across the whole row, then each
// sum with the next FACTOR - 1 of its channel, all in loops the compiler
// turns into wide additions; a pixel then picks its three sums and divides
// them through a table. `sums` is scratch kept between calls.
template <int FACTOR>
void reduce_by(const QImage& src, QImage& dst, std::vector<std::uint16_t>& sums,
               const std::vector<bool>* rows) {
    const int w = src.width() / FACTOR;
    const int h = src.height() / FACTOR;
    // Sixteen bits hold the sum of up to 257 bytes: blocks of 16 x 16.
    static_assert(FACTOR * FACTOR <= 257);
    constexpr int AREA = FACTOR * FACTOR;
    static const auto average = [] {
        std::array<uchar, 255 * AREA + 1> table{};
        for (int sum = 0; sum <= 255 * AREA; ++sum)
            table[static_cast<std::size_t>(sum)] = uchar((sum + AREA / 2) / AREA);
        return table;
    }();
    const int used = w * FACTOR * 3;
    // The block sums start at every third place: the last block's last two
    // pixels need none of their own.
    const int starts = used - 3 * (FACTOR - 1);
    sums.resize(static_cast<std::size_t>(used + starts));
    std::uint16_t* __restrict const acc = sums.data();
    std::uint16_t* __restrict const block = sums.data() + used;
    for (int y = 0; y < h; ++y) {
        if (rows && !(*rows)[static_cast<std::size_t>(y)]) continue;
        const uchar* __restrict first = src.constScanLine(y * FACTOR);
        for (int i = 0; i < used; ++i) acc[i] = first[i];
        for (int dy = 1; dy < FACTOR; ++dy) {
            const uchar* __restrict row = src.constScanLine(y * FACTOR + dy);
            for (int i = 0; i < used; ++i) acc[i] = static_cast<std::uint16_t>(acc[i] + row[i]);
        }
        for (int i = 0; i < starts; ++i) {
            auto sum = acc[i];
            for (int dx = 1; dx < FACTOR; ++dx)
                sum = static_cast<std::uint16_t>(sum + acc[i + 3 * dx]);
            block[i] = sum;
        }
        auto* out = reinterpret_cast<QRgb*>(dst.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const std::uint16_t* p = block + 3 * FACTOR * x;
            out[x] = qRgb(average[p[0]], average[p[1]], average[p[2]]);
        }
    }
}

template <>
void reduce_by<1>(const QImage& src, QImage& dst, std::vector<std::uint16_t>&,
                  const std::vector<bool>* rows) {
    for (int y = 0; y < src.height(); ++y) {
        if (rows && !(*rows)[static_cast<std::size_t>(y)]) continue;
        const uchar* in = src.constScanLine(y);
        auto* out = reinterpret_cast<QRgb*>(dst.scanLine(y));
        for (int x = 0; x < src.width(); ++x, in += 3) out[x] = qRgb(in[0], in[1], in[2]);
    }
}

template <int... FACTORS>
void reduce_dispatch(const QImage& src, int factor, QImage& dst, std::vector<std::uint16_t>& sums,
                     const std::vector<bool>* rows, std::integer_sequence<int, FACTORS...>) {
    (void)((factor == FACTORS + 1 ? (reduce_by<FACTORS + 1>(src, dst, sums, rows), true) : false) ||
           ...);
}

// `src` (RGB888) reduced by `factor`, from 1 to VirtualDisplayWindow::MAX_FACTOR,
// into `dst`, whose buffer is reused when it fits. With `rows`, only the
// rows of `dst` it marks, when `dst` is reused; every row otherwise.
void reduce(const QImage& src, int factor, QImage& dst, std::vector<std::uint16_t>& sums,
            const std::vector<bool>* rows) {
    const QSize size(std::max(1, src.width() / factor), std::max(1, src.height() / factor));
    if (dst.size() != size || dst.format() != QImage::Format_RGB32 || !dst.isDetached()) {
        dst = QImage(size, QImage::Format_RGB32);
        if (dst.isNull()) return;
        rows = nullptr;
    }
    reduce_dispatch(src, factor, dst, sums, rows,
                    std::make_integer_sequence<int, VirtualDisplayWindow::MAX_FACTOR>{});
}

}  // namespace

int VirtualDisplayWindow::factor_for(int width, int height) {
    // A block never outgrows the shorter side, so that something is shown.
    const int side = std::max({width, height, 1});
    return std::clamp((side + MAX_SIDE - 1) / MAX_SIDE, 1,
                      std::clamp(std::min(width, height), 1, MAX_FACTOR));
}

VirtualDisplayWindow::VirtualDisplayWindow(VirtualDisplay& display, QWidget* parent)
    : QWidget(parent), _display(display), _factor(factor_for(display.width(), display.height())) {
    setWindowTitle(QString::fromLatin1(TITLE));
    setFixedSize(std::max(1, display.width() / _factor), std::max(1, display.height() / _factor));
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
    if (content.format() != QImage::Format_RGB888)
        content = content.convertToFormat(QImage::Format_RGB888);
    // A picture that says which rows it drew since the one shown now has
    // only the blocks of those rows reduced again.
    const std::optional<imaging::ChangedRows> changed = imaging::changed_rows(content);
    const std::vector<bool>* rows = nullptr;
    if (changed && _shown_serial > 0 && changed->previous == _shown_serial) {
        const int shown_h = std::max(1, content.height() / _factor);
        _changed_rows.assign(static_cast<std::size_t>(shown_h), false);
        imaging::mark_rows(changed->spans, _factor, _changed_rows);
        rows = &_changed_rows;
    }
    reduce(content, _factor, _shown, _row_sums, rows);
    _shown_serial = changed ? changed->serial : 0;
    if (_shown.isNull()) return;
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
