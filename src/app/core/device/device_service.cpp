/*
 * Tracks attached displays, binds one as the current session and sends frames to it. The SDK's
 * callbacks fill the table once start_sdk has registered them; wait_for_device polls the displays
 * until it can bind one, and send_image uses the session stored then. A mutex guards the table,
 * while the session and the attach listener are swapped atomically, because the SDK's thread and
 * the callers share them.
 */
#include "app/core/device/device_service.h"

#include "app/platform/clock.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace lumetra {

namespace {

// INVALID_PARAMETER and UNKNOWN reach the default, so errors with these codes are not recoverable.
bool is_link_code(RetCode code) {
    switch (code) {
        case RetCode::LOWLEVEL_ERROR:
        case RetCode::NO_DEVICE:
        case RetCode::STATE_UNREADY:
        case RetCode::PROCESSOR_UNREADY:
        case RetCode::WRONG_SDK_STATE:
        case RetCode::GENERAL_ERROR:
            return true;
        default:
            return false;
    }
}

// One sign is enough: state OTHER with one announced resolution is ready, while OTHER with both
// lists empty is not and keeps wait_for_device polling.
bool is_ready(const DeviceInfo& info, const std::vector<Resolution>& attach) {
    return info.state == DeviceState::CREATED || info.state == DeviceState::RUNNING ||
           !attach.empty() || !info.resolutions.empty();
}

}  // namespace

bool is_recoverable_send_error(const std::exception& error, bool sdk_available) {
    if (!sdk_available) return false;
    const auto* sdk_error = dynamic_cast<const TarrowError*>(&error);
    return sdk_error && is_link_code(sdk_error->code());
}

// Rethrowing gives access to the object behind the pointer; a null pointer or something not
// derived from std::exception counts as not recoverable.
bool is_recoverable_send_error(const std::exception_ptr& error, bool sdk_available) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return is_recoverable_send_error(e, sdk_available);
    } catch (...) {
        return false;
    }
}

DeviceService::DeviceService(std::unique_ptr<DeviceSdk> sdk, std::string unavailable_reason)
    : _sdk(std::move(sdk)),
      _unavailable_reason(_sdk ? std::string() : std::move(unavailable_reason)) {}

DeviceService::~DeviceService() {
    stop_sdk();
}

void DeviceService::start_sdk(const std::string& dll, int loglevel) {
    if (!_sdk) throw std::runtime_error(SDK_NOT_INSTALLED);
    if (_started.load()) return;
    _sdk->load_sdk(dll);
    // Registered before start(), so that displays announced as soon as the SDK runs reach the
    // table. The callbacks capture `this` and rely on the backend delivering none after stop() has
    // returned.
    _sdk->register_callbacks(
        [this](DeviceHandle handle, std::vector<Resolution> resolutions) {
            _on_attach(handle, std::move(resolutions));
        },
        [this](DeviceHandle handle) { _on_detach(handle); });
    _sdk->start(loglevel);
    try {
        _sdk->enable_sdk_screen_processor(true);
    } catch (...) {
        // Whatever failed, the SDK streams without its own screen processing.
    }
    // Set last: when loading, registering or starting throws, the service still counts as stopped
    // and a later call begins again from load_sdk.
    _started.store(true);
}

void DeviceService::stop_sdk() {
    if (!_sdk || !_started.load()) return;
    try {
        _sdk->stop();
    } catch (...) {
        // Stopping is the last thing done with the SDK: any failure here
        // must not keep shutdown from saving the settings.
    }
    _started.store(false);
    // Emptied only after stop(), when no callback should refill the table. The old entries are
    // swapped out and destroyed once the lock is released.
    std::vector<Entry> gone;
    {
        std::lock_guard lock(_lock);
        gone.swap(_devices);
    }
    _session.store(nullptr);
}

void DeviceService::set_attach_listener(AttachListener listener) {
    // Held through a shared pointer so that an attach already calling the old listener keeps it
    // alive while it is replaced.
    _attach_listener.store(listener ? std::make_shared<const AttachListener>(std::move(listener))
                                    : nullptr);
}

bool DeviceService::has_displays() const {
    std::lock_guard lock(_lock);
    return !_devices.empty();
}

void DeviceService::_on_attach(DeviceHandle handle, std::vector<Resolution> resolutions) {
    {
        // Whatever an earlier entry held is dropped after the lock is released.
        std::lock_guard lock(_lock);
        auto it = std::find_if(_devices.begin(), _devices.end(),
                               [handle](const Entry& e) { return e.first == handle; });
        if (it != _devices.end()) {
            // A repeated attach replaces the list but keeps the display's place, so
            // wait_for_device goes on trying displays in the order they were first added.
            it->second.swap(resolutions);
        } else {
            _devices.emplace_back(handle, std::move(resolutions));
        }
    }
    // Called after the table lock is released, so a listener may call has_displays() without
    // deadlocking.
    if (const auto listener = _attach_listener.load()) {
        try {
            (*listener)();
        } catch (...) {
            // A listener's failure must not reach the SDK's thread.
        }
    }
}

void DeviceService::_on_detach(DeviceHandle handle) {
    _drop_device(handle);
    // Empty the session only while it still holds this display: a display
    // bound in the meantime must not be lost.
    auto current = _session.load();
    // A failed exchange reloads `current`, so the handle is tested again: a spurious failure
    // retries, and a session for another display ends the loop.
    while (current && current->handle == handle) {
        if (_session.compare_exchange_weak(current, nullptr)) break;
    }
}

void DeviceService::_drop_device(DeviceHandle handle) {
    std::vector<Resolution> gone;
    std::lock_guard lock(_lock);
    auto it = std::find_if(_devices.begin(), _devices.end(),
                           [handle](const Entry& e) { return e.first == handle; });
    if (it == _devices.end()) return;
    gone.swap(it->second);
    _devices.erase(it);
    // `gone` is declared before the guard, so it is destroyed after the
    // unlock.
}

// Works on a copy so that wait_for_device can query the SDK without the lock, which the callbacks
// and _drop_device also take.
std::vector<DeviceService::Entry> DeviceService::_devices_copy() const {
    std::lock_guard lock(_lock);
    return _devices;
}

std::vector<DeviceHandle> DeviceService::_device_handles() const {
    std::vector<DeviceHandle> handles;
    std::lock_guard lock(_lock);
    for (const auto& [handle, resolutions] : _devices) handles.push_back(handle);
    return handles;
}

DeviceSession DeviceService::wait_for_device(double timeout_s) {
    if (!_sdk) throw std::runtime_error(SDK_UNAVAILABLE);
    // Emptied first, so a send during the wait throws DEVICE_NOT_READY instead of using the old
    // binding, and a time-out leaves nothing bound.
    _session.store(nullptr);
    Clock& clk = clock();
    const double deadline = clk.monotonic_s() + timeout_s;

    struct Seen {
        DeviceHandle handle;
        DeviceInfo info;
        std::vector<Resolution> attach;
    };
    // The latest display that answered without being ready. It is bound anyway when time runs out;
    // TimeoutError is left for the case in which none answered.
    std::optional<Seen> last_seen;

    while (clk.monotonic_s() < deadline) {
        std::vector<Entry> pairs = _devices_copy();
        if (pairs.empty()) {
            // Displays the SDK knows but never announced (attached before
            // the callbacks were registered). They are not added to the
            // table: only the SDK's announcements go there.
            try {
                for (const DeviceListItem& item : _sdk->get_device_list()) {
                    pairs.emplace_back(item.handle, std::vector<Resolution>{});
                }
            } catch (const TarrowError&) {
            }
        }
        for (auto& [handle, attach] : pairs) {
            if (handle == 0) continue;
            DeviceInfo info;
            try {
                info = _sdk->get_device_info(handle);
            } catch (const TarrowError&) {
                // Once failing displays have emptied the table, the next pass asks the SDK for its
                // own list.
                _drop_device(handle);
                continue;
            }
            const bool ready = is_ready(info, attach);
            last_seen = Seen{handle, info, attach};
            if (ready) {
                DeviceSession bound = _bind(handle, std::move(info), attach);
                clk.sleep_s(SETTLE_S);
                return bound;
            }
        }
        clk.sleep_s(PASS_INTERVAL_S);
    }

    if (last_seen) {
        DeviceSession bound =
            _bind(last_seen->handle, std::move(last_seen->info), last_seen->attach);
        clk.sleep_s(SETTLE_S);
        return bound;
    }
    throw TimeoutError(NO_USB_DISPLAY);
}

DeviceSession DeviceService::_bind(DeviceHandle handle, DeviceInfo info,
                                   const std::vector<Resolution>& attach) {
    bool capable = false;
    try {
        capable = _sdk->check_device_screen_capability(handle);
    } catch (const TarrowError&) {
    }
    if (!capable) {
        const std::vector<Resolution>& candidates =
            info.resolutions.empty() ? attach : info.resolutions;
        if (!candidates.empty()) {
            const Resolution chosen = candidates.front();
            try {
                _sdk->set_video_param(handle, chosen);
                // Read again because setting the mode can change `cur_reso`, which decides the
                // size below. `candidates` may refer to the old `info.resolutions`, so it must not
                // be used after this.
                info = _sdk->get_device_info(handle);
            } catch (const TarrowError&) {
                // Bind with what is known; the size falls back below.
            }
        }
    }

    // Each axis takes the current mode, else the first announced resolution, else the fallback: a
    // mode of 0 x 0 with 800 x 480 announced gives 800 x 480.
    int width = info.cur_reso.width;
    if (width == 0) width = attach.empty() ? FALLBACK_WIDTH : attach.front().width;
    int height = info.cur_reso.height;
    if (height == 0) height = attach.empty() ? FALLBACK_HEIGHT : attach.front().height;
    // One bad axis replaces both, so a fallback width is not paired with a height from elsewhere:
    // -1 x 480 becomes the full fallback size.
    if (width <= 0 || height <= 0) {
        width = FALLBACK_WIDTH;
        height = FALLBACK_HEIGHT;
    }

    auto session = std::make_shared<const DeviceSession>(
        DeviceSession{handle, width, height, info.jpeg_support, info.state_label});
    _session.store(session);
    return *session;
}

void DeviceService::send_image(const QImage& image, bool encode_jpeg) {
    // This reference keeps the session alive for the whole send, even if a detach empties
    // `_session` meanwhile.
    const std::shared_ptr<const DeviceSession> bound = _session.load();
    if (!_sdk || !bound) throw std::runtime_error(DEVICE_NOT_READY);
    // Outside the try block, so a failed conversion leaves the display bound.
    const Picture picture = _sdk->convert_image(image);
    try {
        _sdk->send_picture(bound->handle, picture.width, picture.height, picture.data, encode_jpeg);
    } catch (const TarrowError&) {
        // Later sends now throw DEVICE_NOT_READY until wait_for_device binds again; the original
        // error still reaches the caller, who can pass it to is_recoverable_send_error.
        _session.store(nullptr);
        throw;
    }
}

}  // namespace lumetra
