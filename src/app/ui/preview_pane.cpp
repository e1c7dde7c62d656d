#include "app/ui/preview_pane.h"

#include "app/core/imaging/imaging.h"

#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace lumetra {

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(100, 100);
    // A plain QWidget ignores the background and border of its style sheet
    // unless it is told to paint them.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("background:#0b1218; border:1px solid #244;"));
    auto* column = new QVBoxLayout(this);
    // The label stays inside the border, so a picture never covers it.
    column->setContentsMargins(BORDER, BORDER, BORDER, BORDER);
    label = new QLabel(this);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    // Placeholder texts sit on the dark background: a light grey of the
    // border's blue, well above 4.5:1 against it.
    label->setStyleSheet(QStringLiteral("background:transparent; border:none; color:#b4c6d6;"));
    // The pane's size is the window's to set: a big pixmap must not push it.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    column->addWidget(label, 1);
}

void PreviewPane::set_aspect(int width, int height) {
    // Only the pane's size follows the shape; what the label shows follows
    // the source and the size.
    _aspect_w = std::max(1, width);
    _aspect_h = std::max(1, height);
}

void PreviewPane::set_source(const QImage& image) {
    if (image.isNull()) throw std::invalid_argument("empty image");
    // The frame path's RGB888 stays shared with its sender: no copy is
    // made until the picture is scaled, and then only of the small one.
    QImage host = imaging::to_host_format(image);
    if (host.isNull()) throw std::runtime_error("cannot convert the image");
    _shape = host.size();
    _reduced = false;
    if (!_seen() && _fit(host.size()).width() < host.width()) {
        try {
            host = _fitted(host);
            _reduced = true;
        } catch (const std::exception&) {
            // Out of memory: the picture is kept as it came.
        }
    }
    _source = std::move(host);
    _stale = true;
    // Unseen, the label holds no pixmap; the placeholder goes all the same.
    if (!_seen()) label->clear();
    _paint();
}

void PreviewPane::clear_image(const QString& placeholder) {
    _source = QImage();
    _reduced = false;
    _stale = false;
    label->clear();
    label->setText(placeholder);
}

bool PreviewPane::has_image() const {
    return !_source.isNull();
}

std::pair<int, int> PreviewPane::aspect() const {
    if (has_image()) return {std::max(1, _shape.width()), std::max(1, _shape.height())};
    return {_aspect_w, _aspect_h};
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _stale = true;
    _paint();
}

void PreviewPane::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_watched != window()) {
        if (_watched) _watched->removeEventFilter(this);
        _watched = window();
        _watched->installEventFilter(this);
    }
    // Catches up with the pictures that came while it was not seen.
    if (_stale) _paint();
}

void PreviewPane::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimized window's pane is still "visible": the window's state says
    // whether it is seen.
    if (_seen() || !has_image()) return;
    // Nobody looks at the scaled picture; showing the pane makes it again.
    label->setPixmap(QPixmap());
    _stale = true;
}

bool PreviewPane::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _watched && event->type() == QEvent::WindowStateChange && _stale) _paint();
    return QWidget::eventFilter(watched, event);
}

bool PreviewPane::_seen() const {
    return isVisible() && !window()->isMinimized();
}

QSize PreviewPane::_fit(QSize picture) const {
    const QSize room(std::max(1, width() - 2 * BORDER), std::max(1, height() - 2 * BORDER));
    return picture.scaled(room, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QImage PreviewPane::_fitted(const QImage& picture) const {
    const QSize size = _fit(picture.size());
    QImage scaled;
    // One for each picture: its scratch, a good part of a frame, is not
    // kept between the pictures, which come seconds apart.
    imaging::Resampler resampler;
    resampler.resize(picture, size.width(), size.height(), scaled);
    return scaled;
}

void PreviewPane::_paint() {
    if (!has_image() || !_seen()) return;
    try {
        // setPixmap also drops any placeholder text; a later setText would
        // drop the pixmap again.
        label->setPixmap(QPixmap::fromImage(_fitted(_source)));
        _stale = false;
        ++_scaled;
    } catch (const std::exception&) {
        // Out of memory: the label shows nothing rather than a picture of
        // another size; the next picture or resize tries again.
        label->setPixmap(QPixmap());
    }
}

}  // namespace lumetra
