#include "app/platform/session_events.h"

#include <windows.h>
#include <wtsapi32.h>

namespace lumetra::platform {

bool register_session_messages(std::uintptr_t native_window) {
    return WTSRegisterSessionNotification(reinterpret_cast<HWND>(native_window),
                                          NOTIFY_FOR_THIS_SESSION) != FALSE;
}

void unregister_session_messages(std::uintptr_t native_window) {
    WTSUnRegisterSessionNotification(reinterpret_cast<HWND>(native_window));
}

}  // namespace lumetra::platform
