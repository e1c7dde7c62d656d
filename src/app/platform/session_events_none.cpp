#include "app/platform/session_events.h"

namespace lumetra::platform {

bool register_session_messages(std::uintptr_t) {
    return false;
}
void unregister_session_messages(std::uintptr_t) {}

}  // namespace lumetra::platform
