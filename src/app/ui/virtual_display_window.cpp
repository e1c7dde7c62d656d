#include "app/ui/virtual_display_window.h"

#include "app/core/virtual_display.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace lumetra {

VirtualDisplayWindow::VirtualDisplayWindow(VirtualDisplay& display, QWidget* parent)
    : QWidget(parent), _display(display), _label(new QLabel(this)) {
    setWindowTitle(QString::fromLatin1(TITLE));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_label);
    const double scale =
        std::min(1.0, double(MAX_SIDE) / std::max(display.width(), display.height()));
    _label->setFixedSize(std::max(1, int(display.width() * scale)),
                         std::max(1, int(display.height() * scale)));
    _label->setAlignment(Qt::AlignCenter);
    _label->setStyleSheet(QStringLiteral("background: black"));
    _display.set_content_listener([this] {
        if (!_pending.exchange(true)) {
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

void VirtualDisplayWindow::_refresh() {
    if (_since_refresh.isValid() && _since_refresh.elapsed() < REFRESH_MS) {
        QTimer::singleShot(REFRESH_MS - int(_since_refresh.elapsed()), this,
                           &VirtualDisplayWindow::_refresh);
        return;
    }
    _since_refresh.start();
    // Cleared before the copy: a frame arriving meanwhile queues the next
    // refresh instead of being missed.
    _pending.store(false);
    if (!_display.copy_content(_copy)) return;
    _shown = _copy.scaled(_label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    _label->setPixmap(QPixmap::fromImage(_shown));
}

}  // namespace lumetra
