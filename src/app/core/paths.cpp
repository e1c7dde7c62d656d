#include "app/core/paths.h"

#include "app/platform/os.h"

#include <QDir>
#include <QFileInfo>

namespace lumetra {

QString app_root() {
    const auto exe = platform::executable_path();
    if (exe.empty()) return QDir::currentPath();
    return QFileInfo(exe).absolutePath();
}

QString themes_dir() {
    return QDir(app_root()).filePath(QStringLiteral("themes"));
}

}  // namespace lumetra
