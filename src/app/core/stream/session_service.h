#pragma once

// The user's session and the machine's power state as the operating system
// reports them: locked or not, asleep or not. The platform's listener hears
// the system on a thread of its own; its news reaches this object on the
// thread it lives on (the GUI thread) by queued delivery, so nothing here
// ever waits on the system.

#include "app/platform/session_events.h"

#include <QObject>

#include <functional>
#include <memory>

namespace lumetra {

class SessionService : public QObject {
    Q_OBJECT

public:
    // Whether the system's news can come.
    enum class Reach {
        Asking,       // the system has not answered yet
        Listening,    // it answered; its news comes
        Unavailable,  // none here, no answer in time, or it went away
    };
    Q_ENUM(Reach)

    // Starts a platform listener; `start` is the platform's own unless a
    // test gives another. The first answer comes within the options'
    // time-out; until then the service is Asking.
    using Starter = std::function<std::unique_ptr<platform::SessionListener>(
        platform::SessionCallbacks, const platform::SessionListenerOptions&)>;
    SessionService(const platform::SessionListenerOptions& options, const Starter& start,
                   QObject* parent = nullptr);
    ~SessionService() override;

    // The system's service, listening with the platform's defaults.
    static std::unique_ptr<SessionService> create(QObject* parent = nullptr);

    Reach reach() const { return _reach; }
    bool listening() const { return _reach == Reach::Listening; }
    bool unavailable() const { return _reach == Reach::Unavailable; }

    bool locked() const { return _locked; }
    bool asleep() const { return _asleep; }
    // Nobody looks at the screen: the session is locked or the system sleeps.
    bool away() const { return _locked || _asleep; }

    // Takes one piece of news; repeated news (a second wake, a lock while
    // locked) changes nothing and is not passed on.
    void deliver(platform::SessionEvent event);
    // Takes what the listener said of the system's reach.
    void set_reach(Reach reach);

Q_SIGNALS:
    void away_changed(bool away);
    void sleeping();
    void woke();
    void reach_changed(lumetra::SessionService::Reach reach);

protected:
    // A service that hears nothing and says so.
    explicit SessionService(QObject* parent);

private:
    // Stopped first when the service goes: no news is posted after that.
    std::unique_ptr<platform::SessionListener> _listener;
    Reach _reach = Reach::Asking;
    bool _locked = false;
    bool _asleep = false;
};

// Hears nothing, and says that it cannot; news can still be handed to it.
class NoSessionService final : public SessionService {
    Q_OBJECT

public:
    explicit NoSessionService(QObject* parent = nullptr) : SessionService(parent) {}
};

}  // namespace lumetra
