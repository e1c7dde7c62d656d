#pragma once

// The device SDK as the device service sees it: the operations of the
// vendor's `tarrow` package, its records and result codes, and the three
// kinds of error that pass between the device layer and the stream worker.
// Backends: the vendor package through the embedded interpreter
// (app/script/tarrow_backend), the built-in virtual display
// (app/core/virtual_display), and the tests' scripted fake.

#include <QImage>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

// The SDK's handle of one display. 0 is never a display.
using DeviceHandle = std::int64_t;

// The SDK's result codes. The device service names the first six; a code
// the host does not know reads as UNKNOWN (the error's text still carries
// the SDK's own wording).
enum class RetCode {
    LOWLEVEL_ERROR,
    NO_DEVICE,
    STATE_UNREADY,
    PROCESSOR_UNREADY,
    WRONG_SDK_STATE,
    GENERAL_ERROR,
    INVALID_PARAMETER,
    UNKNOWN,
};

constexpr std::string_view to_string(RetCode code) {
    switch (code) {
        case RetCode::LOWLEVEL_ERROR:
            return "LOWLEVEL_ERROR";
        case RetCode::NO_DEVICE:
            return "NO_DEVICE";
        case RetCode::STATE_UNREADY:
            return "STATE_UNREADY";
        case RetCode::PROCESSOR_UNREADY:
            return "PROCESSOR_UNREADY";
        case RetCode::WRONG_SDK_STATE:
            return "WRONG_SDK_STATE";
        case RetCode::GENERAL_ERROR:
            return "GENERAL_ERROR";
        case RetCode::INVALID_PARAMETER:
            return "INVALID_PARAMETER";
        case RetCode::UNKNOWN:
            break;
    }
    return "UNKNOWN";
}

// The SDK's display states; only CREATED and RUNNING mean anything to the
// service, every other state reads as OTHER.
enum class DeviceState { CREATED, RUNNING, OTHER };

// A backend's own object behind a record (a Python object for the vendor
// package). The service never looks inside; it only hands the object back
// to the backend that made it. Copying and dropping it is safe on any
// thread without holding any lock.
using NativeRef = std::shared_ptr<const void>;

struct Resolution {
    int width = 0;
    int height = 0;
    NativeRef native;
};

struct DeviceListItem {
    DeviceHandle handle = 0;
};

struct DeviceInfo {
    DeviceState state = DeviceState::OTHER;
    std::string state_label;
    std::vector<Resolution> resolutions;
    // 0 x 0 until the display reports its mode.
    Resolution cur_reso;
    bool jpeg_support = false;
};

// One frame in the SDK's form, made by DeviceSdk::convert_image.
struct Picture {
    int width = 0;
    int height = 0;
    NativeRef data;
};

// The SDK's own error, with its result code. Not a std::runtime_error, so
// that a handler for the service's runtime errors never catches it.
class TarrowError : public std::exception {
public:
    // An empty message reads as the code's name.
    TarrowError(RetCode code, std::string message)
        : _code(code), _text(message.empty() ? std::string(to_string(code)) : std::move(message)) {}
    RetCode code() const noexcept { return _code; }
    // The SDK's message; already readable, shown to the user as it is.
    const char* what() const noexcept override { return _text.c_str(); }

private:
    RetCode _code;
    std::string _text;
};

// No display within a wait's time-out. Kept apart from std::runtime_error
// for the same reason as TarrowError. The service's third kind, a runtime
// error with a text, is plain std::runtime_error.
class TimeoutError : public std::exception {
public:
    explicit TimeoutError(std::string message) : _text(std::move(message)) {}
    const char* what() const noexcept override { return _text.c_str(); }

private:
    std::string _text;
};

// Called on the SDK's own thread.
using AttachCallback = std::function<void(DeviceHandle, std::vector<Resolution>)>;
using DetachCallback = std::function<void(DeviceHandle)>;

// The vendor package's operations, one to one. Every operation may throw
// TarrowError; other failures arrive as std::runtime_error. Operations are
// called from the stream worker's thread and, for stop, from the GUI
// thread; callbacks arrive on the SDK's own thread and must never be
// delivered after stop() has returned or the backend is destroyed.
class DeviceSdk {
public:
    virtual ~DeviceSdk() = default;

    // An empty `dll` means the SDK's own default library.
    virtual void load_sdk(const std::string& dll) = 0;
    virtual void register_callbacks(AttachCallback on_attach, DetachCallback on_detach) = 0;
    virtual void start(int loglevel) = 0;
    virtual void enable_sdk_screen_processor(bool enable) = 0;
    virtual void stop() = 0;

    virtual std::vector<DeviceListItem> get_device_list() = 0;
    virtual DeviceInfo get_device_info(DeviceHandle handle) = 0;
    virtual bool check_device_screen_capability(DeviceHandle handle) = 0;
    // `reso` is one of the records this backend returned.
    virtual void set_video_param(DeviceHandle handle, const Resolution& reso) = 0;

    // Turns a screen-sized RGB or RGBA image into the SDK's picture.
    virtual Picture convert_image(const QImage& image) = 0;
    // `data` is the data of a picture this backend made.
    virtual void send_picture(DeviceHandle handle, int width, int height, const NativeRef& data,
                              bool encode_jpeg) = 0;
};

}  // namespace lumetra
