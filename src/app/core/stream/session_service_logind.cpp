/*
 * Feeds the lock and sleep news of systemd-logind into deliver(). The constructor subscribes to
 * the sleep signal at once and asks which session this process belongs to; the reply leads to
 * _watch_session, which subscribes to the lock news and then reads the current state. One lock may
 * be reported both by a signal and by the property, and deliver() drops the repeat.
 */
#include "app/core/stream/session_service_logind.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace lumetra {

namespace {

constexpr const char* PROPERTIES_INTERFACE = "org.freedesktop.DBus.Properties";
// A bus that does not answer must not leave a call pending for long.
constexpr int CALL_TIMEOUT_MS = 5000;

}  // namespace

std::unique_ptr<SessionService> SessionService::create(QObject* parent) {
    QDBusConnection bus = QDBusConnection::systemBus();
    // Without a system bus the caller still gets a service rather than a null pointer.
    if (!bus.isConnected()) return std::make_unique<NoSessionService>(parent);
    return std::make_unique<LogindSessionService>(bus, parent);
}

LogindSessionService::LogindSessionService(const QDBusConnection& bus, QObject* parent)
    : SessionService(parent), _bus(bus) {
    if (!_bus.isConnected()) return;
    // Qt finds the slot by this text at run time, so a renamed slot or a changed parameter still
    // compiles but no longer connects.
    _bus.connect(SERVICE, MANAGER_PATH, MANAGER_INTERFACE, QStringLiteral("PrepareForSleep"), this,
                 SLOT(_on_prepare_for_sleep(bool)));
    _find_session();
}

void LogindSessionService::_find_session() {
    QDBusMessage call = QDBusMessage::createMethodCall(SERVICE, MANAGER_PATH, MANAGER_INTERFACE,
                                                       QStringLiteral("GetSessionByPID"));
    // The method takes an unsigned 32-bit number, while applicationPid() is 64 bits wide; D-Bus
    // matches argument types exactly.
    call << static_cast<uint>(QCoreApplication::applicationPid());
    // The watcher is a child of the service: if the service goes before the reply, the watcher
    // goes too and the lambda never runs.
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(call, CALL_TIMEOUT_MS), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        // A process outside any session (a service, a container)
        // hears only about sleep.
        if (reply.isError()) return;
        _watch_session(reply.value().path());
    });
}

void LogindSessionService::_watch_session(const QString& path) {
    if (path.isEmpty()) return;
    _session_path = path;
    // Subscribed before the Get call is sent, so that a change between the two is not missed.
    _bus.connect(SERVICE, path, SESSION_INTERFACE, QStringLiteral("Lock"), this, SLOT(_on_lock()));
    _bus.connect(SERVICE, path, SESSION_INTERFACE, QStringLiteral("Unlock"), this,
                 SLOT(_on_unlock()));
    _bus.connect(SERVICE, path, PROPERTIES_INTERFACE, QStringLiteral("PropertiesChanged"), this,
                 SLOT(_on_properties_changed(QString, QVariantMap, QStringList)));
    // The lock state now, for a program started while the session is locked.
    QDBusMessage get =
        QDBusMessage::createMethodCall(SERVICE, path, PROPERTIES_INTERFACE, QStringLiteral("Get"));
    get << QString::fromLatin1(SESSION_INTERFACE) << QStringLiteral("LockedHint");
    auto* watcher = new QDBusPendingCallWatcher(_bus.asyncCall(get, CALL_TIMEOUT_MS), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (reply.isError()) return;
        const QVariant value = reply.value().variant();
        // Only true is passed on, as _locked starts out false.
        if (value.typeId() == QMetaType::Bool && value.toBool()) {
            deliver(platform::SessionEvent::Locked);
        }
    });
}

void LogindSessionService::_on_prepare_for_sleep(bool start) {
    deliver(start ? platform::SessionEvent::Sleeping : platform::SessionEvent::Woke);
}

void LogindSessionService::_on_lock() {
    deliver(platform::SessionEvent::Locked);
}

void LogindSessionService::_on_unlock() {
    deliver(platform::SessionEvent::Unlocked);
}

void LogindSessionService::_on_properties_changed(const QString& interface,
                                                  const QVariantMap& changed, const QStringList&) {
    // The signal covers every interface of the object, and its first argument names the one that
    // changed.
    if (interface != QLatin1String(SESSION_INTERFACE)) return;
    const auto it = changed.find(QStringLiteral("LockedHint"));
    // The map holds only what changed, so a missing LockedHint says nothing about the lock and
    // must not count as unlocked.
    if (it == changed.end() || it->typeId() != QMetaType::Bool) return;
    deliver(it->toBool() ? platform::SessionEvent::Locked : platform::SessionEvent::Unlocked);
}

}  // namespace lumetra
