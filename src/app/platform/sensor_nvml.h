#pragma once

#include "app/platform/sensors.h"

#include <memory>
#include <string>
#include <vector>

// NVIDIA's cards through NVML, the library the driver installs, loaded at
// run time: a machine without it simply has no such source.
namespace lumetra::platform {

// The files to try in order: LUMETRA_NVML_LIBRARY alone when it is set,
// else `defaults` (the system's own names for the library).
std::vector<std::string> nvml_libraries(const std::vector<std::string>& defaults);

// The first card of the first library in `libraries` that loads, has the
// entry points needed, initialises and shows a card; nullptr otherwise.
// Initialising can take a second on a card without persistence mode.
std::unique_ptr<SensorSource> probe_nvml(const std::vector<std::string>& libraries);

}  // namespace lumetra::platform
