// The session's news on Windows. The lock messages come only to a window
// that asked for them, and a message-only window (which broadcasts never
// reach) gets the power messages only when registered for them too; both
// come as ordinary window messages to the thread that made the window. So
// the listener has a thread of its own with such a window and a message
// loop, and nothing in it waits on anything but its own queue.
#include "app/platform/session_events.h"

#include <windows.h>
#include <wtsapi32.h>

#include <mutex>
#include <thread>
#include <utility>

namespace lumetra::platform {

namespace {

class WindowsListener final : public SessionListener {
public:
    explicit WindowsListener(SessionCallbacks callbacks) : _callbacks(std::move(callbacks)) {
        _thread = std::thread([this] { _run(); });
    }

    ~WindowsListener() override {
        DWORD thread_id = 0;
        {
            std::lock_guard lock(_mutex);
            _stopping = true;
            thread_id = _thread_id;
        }
        // A thread that has no queue yet finds _stopping when it has made
        // one; one that has gets the quit message in it.
        if (thread_id != 0) PostThreadMessageW(thread_id, WM_QUIT, 0, 0);
        _thread.join();
    }

private:
    static LRESULT CALLBACK _window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<WindowsListener*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self) {
            if (const auto event = decode_session_message(message, wparam)) {
                if (self->_callbacks.event) self->_callbacks.event(*event);
                // A power message answered TRUE grants what it asks.
                return message == WM_POWERBROADCAST ? TRUE : 0;
            }
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    void _run() {
        MSG msg;
        // Makes this thread's message queue, so that the quit message
        // posted from here on is kept.
        PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);
        {
            std::lock_guard lock(_mutex);
            if (_stopping) return;
            _thread_id = GetCurrentThreadId();
        }

        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = &WindowsListener::_window_proc;
        window_class.hInstance = instance;
        window_class.lpszClassName = SESSION_WINDOW_CLASS;
        // Each listener registers the class; the second finds it there.
        const bool have_class =
            RegisterClassW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
        HWND window = have_class ? CreateWindowExW(0, SESSION_WINDOW_CLASS, L"", 0, 0, 0, 0, 0,
                                                   HWND_MESSAGE, nullptr, instance, this)
                                 : nullptr;
        bool sessions = false;
        HPOWERNOTIFY power = nullptr;
        if (window) {
            sessions = WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION) != FALSE;
            power = RegisterSuspendResumeNotification(window, DEVICE_NOTIFY_WINDOW_HANDLE);
        }
        if (_callbacks.reach) _callbacks.reach(sessions || power != nullptr);

        while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);

        if (power) UnregisterSuspendResumeNotification(power);
        if (sessions) WTSUnRegisterSessionNotification(window);
        if (window) DestroyWindow(window);
    }

    SessionCallbacks _callbacks;
    std::mutex _mutex;
    bool _stopping = false;
    DWORD _thread_id = 0;
    std::thread _thread;
};

}  // namespace

std::unique_ptr<SessionListener> start_session_listener(SessionCallbacks callbacks,
                                                        const SessionListenerOptions&) {
    return std::make_unique<WindowsListener>(std::move(callbacks));
}

}  // namespace lumetra::platform
