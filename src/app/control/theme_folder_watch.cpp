/*
 * Turns bursts of file system notifications into one signal. Each notification stamps the time and
 * keeps the poll timer running; once SETTLE_S has passed without another, poll() renews the
 * watches and compares a fresh listing with the last reported one. Only a difference is signalled,
 * so a file changed and restored in the meantime goes unreported.
 */
#include "app/control/theme_folder_watch.h"

#include "app/platform/clock.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace lumetra {

ThemeFolderWatch::ThemeFolderWatch(QString folder, QObject* parent)
    : ThemeFolderWatch(QStringList{std::move(folder)}, parent) {}

ThemeFolderWatch::ThemeFolderWatch(QStringList folders, QObject* parent)
    : QObject(parent), _folders(std::move(folders)) {
    // folder() reads the first entry, so the list must not be empty.
    if (_folders.isEmpty()) _folders << QString();
    _poll.setInterval(POLL_MS);
    connect(&_watcher, &QFileSystemWatcher::directoryChanged, this, [this] { _note_change(); });
    connect(&_watcher, &QFileSystemWatcher::fileChanged, this, [this] { _note_change(); });
    connect(&_poll, &QTimer::timeout, this, [this] { poll(); });
    _watch_scripts();
    _reported = _signature();
}

void ThemeFolderWatch::_note_change() {
    _pending = true;
    // Every change restarts the wait: after changes at 0.0 and 0.2 s, poll() reports at 0.5 s at
    // the earliest.
    _last_change_s = clock().monotonic_s();
    if (!_poll.isActive()) _poll.start();
}

bool ThemeFolderWatch::poll() {
    if (!_pending || clock().monotonic_s() - _last_change_s < SETTLE_S) return false;
    _pending = false;
    _poll.stop();
    // A script replaced by a rename is a new file: watch it afresh.
    _watch_scripts();
    QStringList now = _signature();
    if (now == _reported) return false;
    _reported = std::move(now);
    Q_EMIT scripts_changed();
    return true;
}

void ThemeFolderWatch::_watch_scripts() {
    if (!_watcher.files().isEmpty()) _watcher.removePaths(_watcher.files());
    QStringList files;
    for (const QString& folder : _folders) {
        const QDir dir(folder);
        for (const QString& name :
             dir.entryList({QStringLiteral("*.py")}, QDir::Files | QDir::Hidden)) {
            files << dir.filePath(name);
        }
        // A missing folder is skipped here and tried again after the next settled change.
        if (!_watcher.directories().contains(folder) && QFileInfo(folder).isDir()) {
            _watcher.addPath(folder);
        }
    }
    if (!files.isEmpty()) _watcher.addPaths(files);
}

QStringList ThemeFolderWatch::_signature() const {
    QStringList out;
    for (const QString& folder : _folders) {
        // Sorted by name, so that unchanged folders give equal lists; file contents are not read.
        const QFileInfoList entries = QDir(folder).entryInfoList(
            {QStringLiteral("*.py")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
            QDir::Name);
        for (const QFileInfo& info : entries) {
            out << folder + '\t' + info.fileName() + '\t' + QString::number(info.size()) + '\t' +
                       QString::number(info.lastModified().toMSecsSinceEpoch());
        }
    }
    return out;
}

}  // namespace lumetra
