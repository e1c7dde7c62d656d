/*
 * Returns either the simulated screen or whatever the package loader yields, with `sdk` as the
 * owner.
 */
#include "app/script/device_backend.h"

#include "app/script/tarrow_backend.h"

namespace lumetra {

DeviceBackend make_device_backend(const VirtualDisplayOptions& options) {
    DeviceBackend backend;
    if (options.enabled) {
        auto display =
            std::make_unique<VirtualDisplay>(options.width, options.height, options.save_dir);
        // Taken before the move, which leaves `display` empty.
        backend.virtual_display = display.get();
        backend.sdk = std::move(display);
        return backend;
    }
    backend.sdk = script::load_tarrow_sdk(&backend.sdk_missing_reason);
    return backend;
}

}  // namespace lumetra
