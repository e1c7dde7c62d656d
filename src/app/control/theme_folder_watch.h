#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace lumetra {

// Watches themes folders (the shipped one and the user's) and says once
// when their scripts changed: a save,
// an added, renamed or removed "*.py" file. Changes settle first, so that an
// editor's save (write a temporary file, rename it over the script) is one
// change. Settling reads the injectable clock; a short real-time timer only
// decides when to look at it, so tests drive poll() with a fake clock.
class ThemeFolderWatch : public QObject {
    Q_OBJECT

public:
    // The folder must stay quiet this long before a change counts.
    static constexpr double SETTLE_S = 0.3;
    // How often a pending change looks at the clock.
    static constexpr int POLL_MS = 100;

    explicit ThemeFolderWatch(QString folder, QObject* parent = nullptr);
    // Several folders, watched alike; one that does not exist yet is
    // watched from the first change after it appears in any of the others.
    explicit ThemeFolderWatch(QStringList folders, QObject* parent = nullptr);

    const QString& folder() const { return _folders.front(); }
    const QStringList& folders() const { return _folders; }

    // Takes note of a change in the folder (what the file system watcher
    // reports); public for tests.
    void _note_change();
    // Reports a change that has settled, when the scripts differ from what
    // was last reported. True when it reported one.
    bool poll();

Q_SIGNALS:
    // The folder's scripts differ from the last time; load them again.
    void scripts_changed();

private:
    void _watch_scripts();
    // Folders, names, sizes and modification times of the "*.py" entries.
    QStringList _signature() const;

    QStringList _folders;
    QFileSystemWatcher _watcher;
    QTimer _poll;
    bool _pending = false;
    double _last_change_s = 0.0;
    QStringList _reported;
};

}  // namespace lumetra
