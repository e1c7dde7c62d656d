/*
 * Works out where themes and photos are kept. The executable's folder is the base for the shipped
 * themes and the first choice for photos, while the user's themes folder comes from environment
 * variables. theme_folders joins the two theme paths for discovery. An empty string means that no
 * folder is known, so callers must test for it before building on it.
 */
#include "app/core/paths.h"

#include "app/platform/os.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace lumetra {

namespace {

// An environment variable that names an absolute folder; relative values
// are invalid by the XDG rules and count as unset.
QString absolute_env(const char* name) {
    const QString value = qEnvironmentVariable(name);
    return !value.isEmpty() && QDir::isAbsolutePath(value) ? QDir::cleanPath(value) : QString();
}

}  // namespace

QString app_root() {
    const auto exe = platform::executable_path();
    // Without a known executable path the working directory stands in, and the paths built on
    // app_root follow it.
    if (exe.empty()) return QDir::currentPath();
    return QFileInfo(exe).absolutePath();
}

QString themes_dir() {
    return QDir(app_root()).filePath(QStringLiteral("themes"));
}

QString user_themes_dir() {
    if (platform::running_on_windows()) {
        QString roaming = absolute_env("APPDATA");
        if (roaming.isEmpty()) {
            const QString home = absolute_env("USERPROFILE");
            if (home.isEmpty()) return {};
            roaming = QDir(home).filePath(QStringLiteral("AppData/Roaming"));
        }
        return QDir(roaming).filePath(QStringLiteral("Lumetra/themes"));
    }
    QString data = absolute_env("XDG_DATA_HOME");
    if (data.isEmpty()) {
        const QString home = absolute_env("HOME");
        if (home.isEmpty()) return {};
        data = QDir(home).filePath(QStringLiteral(".local/share"));
    }
    return QDir(data).filePath(QStringLiteral("lumetra/themes"));
}

QStringList theme_folders() {
    QStringList folders{themes_dir()};
    const QString user = user_themes_dir();
    // Both paths are cleaned first, so that "/opt/a/../themes" and "/opt/themes" count as one
    // folder and it is not listed twice.
    if (!user.isEmpty() &&
        QDir::cleanPath(QDir::fromNativeSeparators(user)) != QDir::cleanPath(folders.front())) {
        folders << user;
    }
    return folders;
}

QString default_photos_folder() {
    const QString root = app_root();
    const QString beside = QDir(root).filePath(QStringLiteral("photos"));
    // A photos folder that already exists is taken even if the root cannot be written to; only a
    // missing one depends on that.
    if (QFileInfo(beside).isDir() || QFileInfo(root).isWritable()) return beside;
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty()) pictures = QDir::home().filePath(QStringLiteral("Pictures"));
    return QDir(pictures).filePath(QStringLiteral("Lumetra"));
}

}  // namespace lumetra
