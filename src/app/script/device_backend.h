#pragma once

// The choice of the device backend that the device service is built on: the
// simulated screen, or the vendor's package reached through Python.

#include "app/core/device/device_sdk.h"
#include "app/core/device/virtual_display.h"
#include "app/core/device/virtual_display_options.h"

#include <memory>
#include <string>

namespace lumetra {

// The backend the device service talks to. `virtual_display` points into
// `sdk` when the simulated screen was chosen, for its window and tests.
struct DeviceBackend {
    std::unique_ptr<DeviceSdk> sdk;
    VirtualDisplay* virtual_display = nullptr;
    // Why the vendor package could not be used; empty when it was not
    // tried, imported, or is not installed at all.
    std::string sdk_missing_reason;
};

// The virtual display when chosen; otherwise the vendor package when it
// imports (starting the embedded interpreter if it is not running yet);
// otherwise no backend, and the device service reports unavailable.
DeviceBackend make_device_backend(const VirtualDisplayOptions& options);

}  // namespace lumetra
