#include "app/platform/sensor_sysfs.h"
#include "app/platform/sysfs_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <string_view>

namespace lumetra::platform {

namespace fs = std::filesystem;

namespace {

// Thermal zones that carry the processor's own sensor, in the order they are
// preferred. Others ("acpitz", which firmware often pins at 27.8 °C, or a
// drive's or card's zone) are never taken for the processor.
constexpr std::array<std::string_view, 4> PROCESSOR_ZONES = {"x86_pkg_temp", "cpu-thermal",
                                                             "cpu_thermal", "soc_thermal"};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A fan whose label names the processor; the second header ("CPU_OPT") and
// a pump share the name but not the job.
bool is_processor_fan(const std::string& label) {
    const std::string l = lower(label);
    const bool processor =
        l.find("cpu") != std::string::npos || l.find("processor") != std::string::npos;
    return processor && l.find("opt") == std::string::npos && l.find("pump") == std::string::npos;
}

class SysfsProcessor final : public SensorSource {
public:
    explicit SysfsProcessor(std::vector<sysfs::Attribute> attributes)
        : _attributes(std::move(attributes)) {}
    void read(SensorReadings& into) override { sysfs::read_attributes(_attributes, into); }

private:
    std::vector<sysfs::Attribute> _attributes;
};

// The package sensor of the hwmon drivers that know the processor: Intel's
// "Package id 0" (not the hottest core, which jumps), AMD's "Tctl", else
// "Tdie". Lower rank wins.
std::optional<sysfs::Attribute> hwmon_temperature(const std::vector<fs::path>& hwmons) {
    std::optional<sysfs::Attribute> best;
    int best_rank = 3;
    for (const fs::path& hwmon : hwmons) {
        const std::string name = sysfs::read_text(hwmon / "name").value_or("");
        const bool amd = name == "k10temp" || name == "zenpower";
        if (name != "coretemp" && !amd) continue;
        for (const auto& channel : sysfs::labelled_channels(hwmon, "temp")) {
            int rank = 3;
            if (!amd && channel.label == "Package id 0") rank = 0;
            if (amd && channel.label == "Tctl") rank = 1;
            if (amd && channel.label == "Tdie") rank = 2;
            if (rank < best_rank) {
                best_rank = rank;
                best = sysfs::Attribute{channel.input, Quantity::cpu_temp, 0.001, name};
            }
        }
    }
    return best;
}

std::optional<sysfs::Attribute> zone_temperature(const fs::path& root) {
    const auto zones = sysfs::numbered(root / "class" / "thermal", "thermal_zone");
    for (const std::string_view wanted : PROCESSOR_ZONES) {
        for (const fs::path& zone : zones) {
            if (sysfs::read_text(zone / "type") == wanted)
                return sysfs::Attribute{zone / "temp", Quantity::cpu_temp, 0.001,
                                        "thermal_zone:" + std::string(wanted)};
        }
    }
    return std::nullopt;
}

// Only a fan labelled as the processor's: between unlabelled Super-I/O fans
// any choice would be a guess.
std::optional<sysfs::Attribute> processor_fan(const std::vector<fs::path>& hwmons) {
    for (const fs::path& hwmon : hwmons) {
        for (const auto& channel : sysfs::labelled_channels(hwmon, "fan")) {
            if (!is_processor_fan(channel.label)) continue;
            return sysfs::Attribute{channel.input, Quantity::cpu_fan, 1.0,
                                    sysfs::read_text(hwmon / "name").value_or("hwmon")};
        }
    }
    return std::nullopt;
}

}  // namespace

fs::path sysfs_root() {
    const char* root = std::getenv("LUMETRA_SYSFS_ROOT");
    return root && *root ? fs::path(root) : fs::path("/sys");
}

std::unique_ptr<SensorSource> probe_sysfs_processor(const fs::path& root) {
    const auto hwmons = sysfs::numbered(root / "class" / "hwmon", "hwmon");
    std::vector<sysfs::Attribute> attributes;
    auto temperature = hwmon_temperature(hwmons);
    if (!temperature) temperature = zone_temperature(root);
    if (temperature) attributes.push_back(std::move(*temperature));
    if (auto fan = processor_fan(hwmons)) attributes.push_back(std::move(*fan));
    if (attributes.empty()) return nullptr;
    return std::make_unique<SysfsProcessor>(std::move(attributes));
}

}  // namespace lumetra::platform
