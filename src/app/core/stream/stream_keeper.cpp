#include "app/core/stream/stream_keeper.h"

#include "app/core/device/device_service.h"
#include "app/core/stream/session_service.h"
#include "app/core/stream/stream_worker.h"
#include "app/core/text/i18n.h"

#include <QMetaObject>

namespace lumetra {

StreamKeeper::StreamKeeper(DeviceService& device, QObject* parent)
    : QObject(parent), _device(device), _relay(std::make_shared<Relay>()) {
    _relay->target = this;
    _device.set_attach_listener([relay = _relay] {
        std::lock_guard lock(relay->mutex);
        if (relay->target) {
            QMetaObject::invokeMethod(relay->target, &StreamKeeper::_on_attach,
                                      Qt::QueuedConnection);
        }
    });
}

StreamKeeper::~StreamKeeper() {
    std::lock_guard lock(_relay->mutex);
    _relay->target = nullptr;
}

void StreamKeeper::watch(StreamWorker& worker) {
    if (_worker) disconnect(_worker, nullptr, this, nullptr);
    _worker = &worker;
    _state = State::Streaming;
    _apply(worker);
    StreamWorker* w = &worker;
    connect(w, &QThread::finished, this, [this, w] { _on_worker_finished(w); });
}

void StreamKeeper::user_stopped() {
    _state = State::Idle;
    _ran_before_sleep = false;
}

void StreamKeeper::follow(SessionService& session) {
    connect(&session, &SessionService::away_changed, this, &StreamKeeper::set_away);
    connect(&session, &SessionService::sleeping, this, &StreamKeeper::system_sleeping);
    connect(&session, &SessionService::woke, this, &StreamKeeper::system_woke);
    set_away(session.away());
}

void StreamKeeper::system_sleeping() {
    _asleep = true;
    _ran_before_sleep = _state != State::Idle;
}

void StreamKeeper::system_woke() {
    _asleep = false;
    if (!_ran_before_sleep) return;
    _ran_before_sleep = false;
    // A stream that is still running carries on by itself (it re-acquires
    // a display that dropped out during the sleep).
    if (_state == State::Streaming) return;
    _state = State::WaitingForDisplay;
    _resume("woke_resuming");
}

void StreamKeeper::set_away(bool away) {
    _away = away;
    if (_worker) _apply(*_worker);
}

void StreamKeeper::set_display_settings(const DisplaySettings& settings) {
    _display = settings;
    if (_worker) _apply(*_worker);
}

void StreamKeeper::_apply(StreamWorker& worker) const {
    worker.set_dim_schedule(_display.dim);
    worker.set_resting(_display.dark_while_away && _away);
}

void StreamKeeper::_on_worker_finished(StreamWorker* worker) {
    if (worker != _worker) return;
    if (_state != State::Streaming) return;
    if (!worker->display_gone() || worker->stop_requested()) {
        _state = State::Idle;
        return;
    }
    _state = State::WaitingForDisplay;
    // A display announced while the run was still giving up is in the
    // table already; no further announcement would come for it.
    if (!_asleep && _display_attached()) {
        _resume("display_attached_resuming");
    } else {
        Q_EMIT status(i18n::tq("waiting_for_attach"));
    }
}

void StreamKeeper::_on_attach() {
    if (_state != State::WaitingForDisplay || _asleep) return;
    _resume("display_attached_resuming");
}

void StreamKeeper::_resume(const char* text_key) {
    Q_EMIT status(i18n::tq(text_key));
    // The owner's start calls watch(), which moves the state on; a start it
    // refused leaves it waiting for the next announcement.
    Q_EMIT resume_requested();
}

bool StreamKeeper::_display_attached() const {
    return _device.has_displays();
}

}  // namespace lumetra
