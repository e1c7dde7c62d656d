#pragma once

// Keeps a stream going without the user, and the screen dark or dim when
// nobody looks at it:
// - starts streaming again when a run ended because the display went away
//   and a display is attached again, and when the system wakes from a sleep
//   that a stream ran into; the user's Stop or Quit always wins, and after
//   it nothing restarts until the user starts streaming again;
// - hands each worker the night dimming schedule, and rests it while the
//   session is locked or the system sleeps when the user chose so.
// The window owns one, tells it of every worker it starts and of the
// user's Stop, and starts streaming when asked. GUI thread only.

#include "app/core/settings/display_settings.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <mutex>

namespace lumetra {

class DeviceService;
class SessionService;
class StreamWorker;

class StreamKeeper : public QObject {
    Q_OBJECT

public:
    // Listens to the service's attach announcements for its whole life; the
    // service must outlive it.
    explicit StreamKeeper(DeviceService& device, QObject* parent = nullptr);
    ~StreamKeeper() override;

    enum class State {
        Idle,               // nothing to resume: never started, stopped by the user, failed
        Streaming,          // a worker runs
        WaitingForDisplay,  // the last run ended for want of a display
    };
    State state() const { return _state; }

    // A new worker was started (by the user, the start-up timer or a
    // resume); it gets the current choices, and its end decides what comes
    // next.
    void watch(StreamWorker& worker);
    // The user's Stop or Quit.
    void user_stopped();

    // Follows the session's lock and sleep news for the life of `session`.
    void follow(SessionService& session);
    void system_sleeping();
    void system_woke();
    // Nobody looks at the screen (locked or asleep).
    void set_away(bool away);

    // The user's choices; a running worker follows them from its next frame.
    void set_display_settings(const DisplaySettings& settings);
    const DisplaySettings& display_settings() const { return _display; }

Q_SIGNALS:
    // Start streaming now; the owner calls its usual start.
    void resume_requested();
    // A status line for the window, in the current language.
    void status(const QString& text);

private:
    struct Relay {
        std::mutex mutex;
        StreamKeeper* target = nullptr;
    };

    void _on_worker_finished(StreamWorker* worker);
    void _on_attach();
    void _resume(const char* text_key);
    void _apply(StreamWorker& worker) const;
    bool _display_attached() const;

    DeviceService& _device;
    // Reached from the SDK's thread: cleared under its lock on destruction,
    // so that an announcement in flight never posts to a dead object.
    std::shared_ptr<Relay> _relay;
    QPointer<StreamWorker> _worker;
    State _state = State::Idle;
    DisplaySettings _display;
    bool _away = false;
    bool _asleep = false;
    // A stream ran (or waited for its display) when the system went to sleep.
    bool _ran_before_sleep = false;
};

}  // namespace lumetra
