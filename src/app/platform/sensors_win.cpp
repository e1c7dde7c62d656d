#include "app/platform/hwinfo_block.h"
#include "app/platform/sensor_nvml.h"
#include "app/platform/sensors.h"
#include "app/platform/win_text.h"

#include <cstdlib>
#include <string>

namespace lumetra::platform {

namespace {

// The driver puts nvml.dll in the system folder; drivers before 2019 kept
// it with nvidia-smi under Program Files.
std::vector<std::string> default_nvml_libraries() {
    std::vector<std::string> out = {"nvml.dll"};
    const wchar_t* program_files = _wgetenv(L"ProgramW6432");
    if (!program_files || !*program_files) program_files = _wgetenv(L"ProgramFiles");
    if (program_files && *program_files)
        out.push_back(utf8(program_files) + "\\NVIDIA Corporation\\NVSMI\\nvml.dll");
    return out;
}

}  // namespace

// AIDA64, when it publishes, supplies the whole sample above this layer;
// then HWiNFO's block, then NVML for an NVIDIA card HWiNFO did not give.
SensorSources probe_sensor_sources() {
    SensorSources sources;
    sources.push_back(make_hwinfo_source());
    if (auto nvml = probe_nvml(nvml_libraries(default_nvml_libraries())))
        sources.push_back(std::move(nvml));
    return sources;
}

}  // namespace lumetra::platform
