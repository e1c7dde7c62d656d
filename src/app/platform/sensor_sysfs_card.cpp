#include "app/platform/sensor_sysfs.h"
#include "app/platform/sysfs_files.h"

#include <system_error>

namespace lumetra::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* AMD_VENDOR = "0x1002";
constexpr const char* INTEL_VENDOR = "0x8086";

class SysfsCard final : public SensorSource {
public:
    explicit SysfsCard(std::vector<sysfs::Attribute> attributes)
        : _attributes(std::move(attributes)) {}
    void read(SensorReadings& into) override {
        // A card an earlier source read (NVIDIA's, through NVML) keeps the
        // sample to itself: an Intel clock beside its figures would mix two
        // cards.
        if (into.has_gpu()) return;
        sysfs::read_attributes(_attributes, into);
    }

private:
    std::vector<sysfs::Attribute> _attributes;
};

bool present(const fs::path& file) {
    std::error_code ec;
    return fs::exists(file, ec);
}

void add_if_present(std::vector<sysfs::Attribute>& out, fs::path file, Quantity q, double scale,
                    const char* source) {
    if (present(file)) out.push_back(sysfs::Attribute{std::move(file), q, scale, source});
}

// amdgpu's files: load, memory, and in its hwmon folder the "edge" sensor,
// the core clock in Hz, the fan and the board's power in microwatts.
std::vector<sysfs::Attribute> amd_attributes(const fs::path& device) {
    constexpr const char* AMDGPU = "amdgpu";
    constexpr double MIB = 1.0 / 1048576.0;
    std::vector<sysfs::Attribute> out;
    add_if_present(out, device / "gpu_busy_percent", Quantity::gpu_usage, 1.0, AMDGPU);
    const auto hwmons = sysfs::numbered(device / "hwmon", "hwmon");
    if (!hwmons.empty()) {
        const fs::path& hwmon = hwmons.front();
        for (const auto& channel : sysfs::labelled_channels(hwmon, "temp")) {
            if (channel.label != "edge") continue;
            out.push_back(sysfs::Attribute{channel.input, Quantity::gpu_temp, 0.001, AMDGPU});
            break;
        }
        add_if_present(out, hwmon / "freq1_input", Quantity::gpu_clock, 1e-6, AMDGPU);
        add_if_present(out, hwmon / "fan1_input", Quantity::gpu_fan, 1.0, AMDGPU);
        // Newer kernels report the average as power1_input only.
        const fs::path average = hwmon / "power1_average";
        add_if_present(out, present(average) ? average : hwmon / "power1_input",
                       Quantity::gpu_power_w, 1e-6, AMDGPU);
    }
    add_if_present(out, device / "mem_info_vram_used", Quantity::gpu_mem_used_mb, MIB, AMDGPU);
    add_if_present(out, device / "mem_info_vram_total", Quantity::gpu_mem_total_mb, MIB, AMDGPU);
    return out;
}

// Intel's drivers give the current graphics clock and little else that
// means the same on every generation.
std::vector<sysfs::Attribute> intel_attributes(const fs::path& card) {
    std::vector<sysfs::Attribute> out;
    add_if_present(out, card / "gt_cur_freq_mhz", Quantity::gpu_clock, 1.0, "i915");
    if (out.empty())
        add_if_present(out, card / "device" / "tile0" / "gt0" / "freq0" / "act_freq",
                       Quantity::gpu_clock, 1.0, "xe");
    return out;
}

}  // namespace

std::unique_ptr<SensorSource> probe_sysfs_card(const fs::path& root) {
    std::vector<sysfs::Attribute> intel;
    for (const fs::path& card : sysfs::numbered(root / "class" / "drm", "card")) {
        const auto vendor = sysfs::read_text(card / "device" / "vendor");
        if (vendor == AMD_VENDOR) {
            auto attributes = amd_attributes(card / "device");
            if (!attributes.empty()) return std::make_unique<SysfsCard>(std::move(attributes));
        } else if (vendor == INTEL_VENDOR && intel.empty()) {
            intel = intel_attributes(card);
        }
    }
    if (intel.empty()) return nullptr;
    return std::make_unique<SysfsCard>(std::move(intel));
}

}  // namespace lumetra::platform
