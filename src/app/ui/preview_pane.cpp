#include "app/ui/preview_pane.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace lumetra {

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMinimumSize(100, 100);
    setStyleSheet(QStringLiteral("background:#0b1218; border:1px solid #244;"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    label = new QLabel(this);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet(QStringLiteral("background:transparent; border:none;"));
    column->addWidget(label, 1);
}

void PreviewPane::set_aspect(int width, int height) {
    _aspect_w = std::max(1, width);
    _aspect_h = std::max(1, height);
    _paint();
}

void PreviewPane::set_source(const QPixmap& pixmap) {
    _source = pixmap;
    _paint();
}

void PreviewPane::clear_image(const QString& placeholder) {
    _source.reset();
    label->clear();
    label->setText(placeholder);
    _paint();
}

bool PreviewPane::has_image() const {
    return _source && !_source->isNull();
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _paint();
}

void PreviewPane::_paint() {
    if (!has_image()) return;
    const QSize target(std::max(1, width()), std::max(1, height()));
    // setPixmap also drops any placeholder text; a later setText would drop
    // the pixmap again.
    label->setPixmap(_source->scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace lumetra
