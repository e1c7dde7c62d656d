#pragma once

// The user's session and the machine's power state as the operating system
// reports them: locked or not, asleep or not. One implementation per system
// (logind over D-Bus on Linux, window messages on Windows) and one that
// reports nothing where neither exists; create() picks the system's.

#include "app/platform/session_events.h"

#include <QObject>

#include <memory>

namespace lumetra {

class SessionService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The system's service, or one that never reports anything when the
    // system offers no such news (or it cannot be reached). GUI thread.
    static std::unique_ptr<SessionService> create(QObject* parent = nullptr);

    // Whether this service can report anything at all.
    virtual bool listening() const = 0;

    bool locked() const { return _locked; }
    bool asleep() const { return _asleep; }
    // Nobody looks at the screen: the session is locked or the system sleeps.
    bool away() const { return _locked || _asleep; }

    // Takes one piece of news; repeated news (a second wake, a lock while
    // locked) changes nothing and is not passed on.
    void deliver(platform::SessionEvent event);

Q_SIGNALS:
    void away_changed(bool away);
    void sleeping();
    void woke();

private:
    bool _locked = false;
    bool _asleep = false;
};

// Reports nothing.
class NoSessionService final : public SessionService {
    Q_OBJECT

public:
    using SessionService::SessionService;
    bool listening() const override { return false; }
};

}  // namespace lumetra
