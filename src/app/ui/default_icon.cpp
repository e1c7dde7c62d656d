/*
 * Finds the program's icon: the picture under app_root() when that path is a file, otherwise one
 * painted in memory. The painted one needs a running QGuiApplication, as QPixmap does.
 */
#include "app/ui/app_main.h"

#include "app/core/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPixmap>

namespace lumetra {

QString AppMain::icon_path() {
    return QDir(app_root()).filePath(QStringLiteral("assets/icon.png"));
}

QIcon AppMain::_default_icon() {
    return _default_icon(icon_path());
}

QIcon AppMain::_default_icon(const QString& path) {
    // The file's content is not checked: a damaged file gives an empty icon.
    if (QFileInfo(path).isFile()) return QIcon(path);
    QPixmap pix(64, 64);
    pix.fill(QColor(10, 24, 36));
    QPainter painter(&pix);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(QColor(42, 205, 239));
    painter.setPen(QPen(QColor(118, 255, 0), 1, Qt::SolidLine));
    // Spans x 10 to 54 and y 8 to 56, which centres it in the 64 x 64 pixmap.
    painter.drawRoundedRect(QRectF(10, 8, 44, 48), 8, 8, Qt::AbsoluteSize);
    painter.end();
    return QIcon(pix);
}

}  // namespace lumetra
