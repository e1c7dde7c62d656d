#pragma once

// The one part of the program that talks to the device SDK: starts and
// stops it, keeps the table of displays it announces, waits for a ready
// display, binds it and sends it one picture at a time.

#include "app/core/device/device_sdk.h"

#include <QImage>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace lumetra {

// The bound display. Made only by binding and never changed afterwards.
struct DeviceSession {
    DeviceHandle handle = 0;  // never 0
    int width = 0;            // always > 0
    int height = 0;           // always > 0
    bool jpeg_support = false;
    std::string state_label;
};

// Fixed texts of the service's own errors. The stream worker recognises a
// lost link by DEVICE_NOT_READY's wording, so it must not change.
inline constexpr const char* SDK_NOT_INSTALLED = "tarrow 未安装，请 pip install tarrowkit";
inline constexpr const char* SDK_UNAVAILABLE = "tarrow 不可用";
inline constexpr const char* DEVICE_NOT_READY = "设备未就绪";
inline constexpr const char* NO_USB_DISPLAY = "未找到 USB 显示设备";

// Whether a failed send means the link is down and the display may come
// back once it is attached again: a TarrowError with one of the six codes
// of a broken link, while an SDK is loaded. Anything else is false.
bool is_recoverable_send_error(const std::exception& error, bool sdk_available);
bool is_recoverable_send_error(const std::exception_ptr& error, bool sdk_available);

// Threads: the GUI thread (available, invalidate_session, stop_sdk), the
// stream worker (start_sdk, wait_for_device, send_image,
// invalidate_session) and the SDK's callback thread (_on_attach,
// _on_detach). The device table has its own lock; no SDK call and no sleep
// happens while it is held, and nothing that may take the GIL (a Python
// backend's records) is destroyed under it. The session is one atomically
// swapped pointer. Waits and pauses go through the process-wide clock().
class DeviceService {
public:
    // nullptr: no SDK package; the service then refuses every operation.
    // `unavailable_reason` says why a package that is installed could not
    // be loaded (empty when it is simply not installed).
    explicit DeviceService(std::unique_ptr<DeviceSdk> sdk, std::string unavailable_reason = {});
    // Stops the SDK if it was started, so that no callback outlives the
    // service.
    ~DeviceService();
    DeviceService(const DeviceService&) = delete;
    DeviceService& operator=(const DeviceService&) = delete;

    static constexpr double DEFAULT_TIMEOUT_S = 12.0;
    // Between two passes over the table while no display is ready.
    static constexpr double PASS_INTERVAL_S = 0.4;
    // After binding, before the first picture: the display needs it to
    // settle into its video mode.
    static constexpr double SETTLE_S = 0.45;
    // The size assumed when the display reports none.
    static constexpr int FALLBACK_WIDTH = 720;
    static constexpr int FALLBACK_HEIGHT = 1280;

    // Whether an SDK package was found when the program started.
    bool available() const { return static_cast<bool>(_sdk); }
    const std::string& unavailable_reason() const { return _unavailable_reason; }
    bool started() const { return _started.load(); }

    // Loads the SDK, registers the callbacks and starts it; a no-op once
    // started. Errors of those three steps propagate and leave it stopped.
    void start_sdk(const std::string& dll = {}, int loglevel = 1);
    // Stops the SDK (its errors are swallowed), forgets every display and
    // the session. Nothing when not started.
    void stop_sdk();

    // Waits up to `timeout_s` for a ready display and binds it; a display
    // that answered but never became ready is bound at the deadline.
    // TimeoutError NO_USB_DISPLAY when none answered. The deadline is
    // tested before each pass only, so the wait can run over by one pass
    // plus SETTLE_S.
    DeviceSession wait_for_device(double timeout_s = DEFAULT_TIMEOUT_S);

    void invalidate_session() { _session.store(nullptr); }
    // The bound display, or nullptr.
    std::shared_ptr<const DeviceSession> session() const { return _session.load(); }

    // Sends a screen-sized RGB or RGBA image to the bound display. A failed
    // send_picture empties the session and lets the SDK's error through
    // unchanged, with its code.
    void send_image(const QImage& image, bool encode_jpeg);

    // Called on the SDK's thread after each attach announcement has been
    // entered in the table; it must return quickly and take no lock that
    // the GUI thread holds while it calls into the service. Empty: none.
    using AttachListener = std::function<void()>;
    void set_attach_listener(AttachListener listener);
    // Whether the table holds any display that was announced and not
    // detached since.
    bool has_displays() const;

private:
    // The tests' way to the callbacks and the binding without an SDK thread.
    friend struct DeviceServiceTestAccess;

    using Entry = std::pair<DeviceHandle, std::vector<Resolution>>;

    // Binding: capability check, video mode, size with its fallbacks.
    DeviceSession _bind(DeviceHandle handle, DeviceInfo info,
                        const std::vector<Resolution>& attach);

    // The SDK's callbacks.
    void _on_attach(DeviceHandle handle, std::vector<Resolution> resolutions);
    void _on_detach(DeviceHandle handle);

    // A copy of the table's handles in iteration order.
    std::vector<DeviceHandle> _device_handles() const;

    std::vector<Entry> _devices_copy() const;
    void _drop_device(DeviceHandle handle);

    std::atomic<bool> _started{false};
    mutable std::mutex _lock;  // guards _devices and nothing else
    // Insertion order is the order of the waits' passes.
    std::vector<Entry> _devices;
    std::atomic<std::shared_ptr<const DeviceSession>> _session;
    std::atomic<std::shared_ptr<const AttachListener>> _attach_listener;
    // Declared last so that it is destroyed first: its threads must be gone
    // before the table they call back into.
    std::unique_ptr<DeviceSdk> _sdk;
    const std::string _unavailable_reason;
};

}  // namespace lumetra
