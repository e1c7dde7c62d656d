/*
 * Turns a left click on the label into opening its folder; with no folder set, a click does
 * nothing more than on a plain QLabel.
 */
#include "app/ui/folder_label.h"

#include <QDesktopServices>
#include <QDir>
#include <QMouseEvent>
#include <QUrl>

namespace lumetra {

FolderLabel::FolderLabel(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

void FolderLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    // Dragging off the label before letting go cancels the click.
    if (event->button() != Qt::LeftButton || _folder.isEmpty() ||
        !rect().contains(event->position().toPoint())) {
        return;
    }
    QDir().mkpath(_folder);
    QDesktopServices::openUrl(QUrl::fromLocalFile(_folder));
}

}  // namespace lumetra
