#pragma once

#include <QColor>
#include <QLatin1String>
#include <QString>

namespace lumetra {

// Gives a freshly made child the object name by which tests find it: its
// member's name without the underscore.
template <class T>
T* named(T* object, const char* name) {
    object->setObjectName(QLatin1String(name));
    return object;
}

// A label's colour written as a style sheet, so that it is read like the
// other labels' sheets.
inline QString colour_sheet(const QColor& colour, const QString& rest = {}) {
    return QStringLiteral("color:%1;%2").arg(colour.name(), rest);
}

}  // namespace lumetra
