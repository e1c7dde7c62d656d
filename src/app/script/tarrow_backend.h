#pragma once

// The vendor's device package `tarrow` (distribution tarrowkit) behind the
// SDK interface, reached through the embedded interpreter. The package's
// module-level functions are called one to one; its attach and detach
// callbacks, which it calls on a thread of its own, are handed on with the
// GIL released. This header is free of pybind11 so that the backend choice
// can be made outside app/script.

#include "app/core/device/device_sdk.h"

#include <memory>
#include <string>

namespace lumetra::script {

inline constexpr const char* TARROW_MODULE = "tarrow";
// The package's function that turns a Pillow image into its picture record.
inline constexpr const char* TARROW_CONVERT = "image_to_picture";

// The package as an SDK, or nullptr when it does not import. `why_not` gets
// the reason when the package is there but cannot be loaded, and is empty
// when it is not installed at all. Starts the embedded interpreter if it is
// not running.
std::unique_ptr<DeviceSdk> load_tarrow_sdk(std::string* why_not = nullptr);

}  // namespace lumetra::script
