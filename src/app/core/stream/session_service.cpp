#include "app/core/stream/session_service.h"

namespace lumetra {

void SessionService::deliver(platform::SessionEvent event) {
    using platform::SessionEvent;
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
