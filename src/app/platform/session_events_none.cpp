// Systems without the session's news: nothing to listen to.
#include "app/platform/session_events.h"

namespace lumetra::platform {

namespace {

class NoListener final : public SessionListener {};

}  // namespace

std::unique_ptr<SessionListener> start_session_listener(SessionCallbacks callbacks,
                                                        const SessionListenerOptions&) {
    if (callbacks.reach) callbacks.reach(false);
    return std::make_unique<NoListener>();
}

}  // namespace lumetra::platform
