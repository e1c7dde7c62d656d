// The session service of Windows: the session's lock messages, which
// Windows sends only to a window that asked for them, and the power
// messages, which reach every top-level window. A hidden window of the
// service's own asks; a native event filter reads the messages of every
// window of the program, and the service passes each piece of news on once.
#include "app/core/stream/session_service.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QWindow>

#include <windows.h>

namespace lumetra {

namespace {

class WindowsSessionService final : public SessionService, public QAbstractNativeEventFilter {
public:
    explicit WindowsSessionService(QObject* parent) : SessionService(parent) {
        _window.setFlags(Qt::Tool | Qt::FramelessWindowHint);
        _handle = static_cast<std::uintptr_t>(_window.winId());
        _registered = platform::register_session_messages(_handle);
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~WindowsSessionService() override {
        if (QCoreApplication::instance()) {
            QCoreApplication::instance()->removeNativeEventFilter(this);
        }
        if (_registered) platform::unregister_session_messages(_handle);
    }

    bool listening() const override { return true; }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "windows_generic_MSG" || !message) return false;
        const MSG* msg = static_cast<const MSG*>(message);
        if (const auto event = platform::decode_session_message(msg->message, msg->wParam)) {
            deliver(*event);
        }
        // Qt and the window go on handling the message as before.
        return false;
    }

private:
    QWindow _window;
    std::uintptr_t _handle = 0;
    bool _registered = false;
};

}  // namespace

std::unique_ptr<SessionService> SessionService::create(QObject* parent) {
    if (!QCoreApplication::instance()) return std::make_unique<NoSessionService>(parent);
    return std::make_unique<WindowsSessionService>(parent);
}

}  // namespace lumetra
