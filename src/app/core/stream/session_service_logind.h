#pragma once

// The session service of Linux: systemd-logind on the system bus. The
// manager's PrepareForSleep(true/false) brackets a sleep; the program's own
// session (found by its process id) reports its lock state through its
// LockedHint property and its Lock and Unlock signals.

#include "app/core/stream/session_service.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace lumetra {

class LogindSessionService final : public SessionService {
    Q_OBJECT

public:
    static constexpr const char* SERVICE = "org.freedesktop.login1";
    static constexpr const char* MANAGER_PATH = "/org/freedesktop/login1";
    static constexpr const char* MANAGER_INTERFACE = "org.freedesktop.login1.Manager";
    static constexpr const char* SESSION_INTERFACE = "org.freedesktop.login1.Session";

    // Listens on `bus` (the system bus in the program, a private one in
    // tests). Nothing here waits on the bus: the session is looked up by an
    // asynchronous call, and its lock news follows once the answer came.
    explicit LogindSessionService(const QDBusConnection& bus, QObject* parent = nullptr);

    bool listening() const override { return _bus.isConnected(); }
    // The session's object path once found; empty before and when logind
    // does not know this process.
    QString session_path() const { return _session_path; }

private Q_SLOTS:
    void _on_prepare_for_sleep(bool start);
    void _on_lock();
    void _on_unlock();
    void _on_properties_changed(const QString& interface, const QVariantMap& changed,
                                const QStringList& invalidated);

private:
    void _find_session();
    void _watch_session(const QString& path);

    QDBusConnection _bus;
    QString _session_path;
};

}  // namespace lumetra
