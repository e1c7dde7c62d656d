#include "app/platform/sensor_nvml.h"
#include "app/platform/sensor_sysfs.h"
#include "app/platform/sensors.h"

namespace lumetra::platform {

// The processor from sysfs first; then NVIDIA's card through NVML, before
// the card files of sysfs, so that an Intel processor's graphics never
// stands in for the NVIDIA card that is there.
SensorSources probe_sensor_sources() {
    SensorSources sources;
    const auto root = sysfs_root();
    if (auto processor = probe_sysfs_processor(root)) sources.push_back(std::move(processor));
    if (auto nvml = probe_nvml(nvml_libraries({"libnvidia-ml.so.1"})))
        sources.push_back(std::move(nvml));
    if (auto card = probe_sysfs_card(root)) sources.push_back(std::move(card));
    return sources;
}

}  // namespace lumetra::platform
