/*
 * Turns the platform listener's callbacks into state changes on the service's own thread. Each
 * callback posts to deliver or set_reach, which update _locked, _asleep or _reach and emit signals
 * only when the value really changes.
 */
#include "app/core/stream/session_service.h"

#include <QMetaObject>

namespace lumetra {

SessionService::SessionService(QObject* parent) : QObject(parent), _reach(Reach::Unavailable) {}

SessionService::SessionService(const platform::SessionListenerOptions& options,
                               const Starter& start, QObject* parent)
    : QObject(parent) {
    platform::SessionCallbacks callbacks;
    // Posted to this object: they run on its thread, and those still queued
    // when it goes are dropped with it.
    callbacks.event = [this](platform::SessionEvent event) {
        QMetaObject::invokeMethod(
            this, [this, event] { deliver(event); }, Qt::QueuedConnection);
    };
    callbacks.reach = [this](bool reachable) {
        QMetaObject::invokeMethod(
            this,
            [this, reachable] { set_reach(reachable ? Reach::Listening : Reach::Unavailable); },
            Qt::QueuedConnection);
    };
    // A callback that fires before start returns is only queued, so its news is handled later,
    // from the event loop.
    _listener = start(std::move(callbacks), options);
}

SessionService::~SessionService() {
    // The callbacks hold a bare this, so the listener goes while the object is still whole.
    _listener.reset();
}

std::unique_ptr<SessionService> SessionService::create(QObject* parent) {
    return std::make_unique<SessionService>(platform::SessionListenerOptions{},
                                            &platform::start_session_listener, parent);
}

void SessionService::set_reach(Reach reach) {
    if (reach == _reach) return;
    _reach = reach;
    Q_EMIT reach_changed(reach);
}

void SessionService::deliver(platform::SessionEvent event) {
    using platform::SessionEvent;
    // Taken before the switch because away() joins two flags. If the system sleeps while locked,
    // away() is true before and after: sleeping() goes out, away_changed does not.
    const bool was_away = away();
    switch (event) {
        case SessionEvent::Locked:
            if (_locked) return;
            _locked = true;
            break;
        case SessionEvent::Unlocked:
            if (!_locked) return;
            _locked = false;
            break;
        case SessionEvent::Sleeping:
            if (_asleep) return;
            _asleep = true;
            Q_EMIT sleeping();
            break;
        case SessionEvent::Woke:
            if (!_asleep) return;
            _asleep = false;
            Q_EMIT woke();
            break;
    }
    if (away() != was_away) Q_EMIT away_changed(away());
}

}  // namespace lumetra
