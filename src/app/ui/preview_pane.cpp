#include "app/ui/preview_pane.h"

#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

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

std::pair<int, int> PreviewPane::aspect() const {
    if (has_image()) return {std::max(1, _source->width()), std::max(1, _source->height())};
    return {_aspect_w, _aspect_h};
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    _paint();
}

void PreviewPane::_paint() {
    if (!has_image()) return;
    const QSize target(std::max(1, width() - 2 * BORDER), std::max(1, height() - 2 * BORDER));
    // setPixmap also drops any placeholder text; a later setText would drop
    // the pixmap again.
    label->setPixmap(_source->scaled(target, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace lumetra
