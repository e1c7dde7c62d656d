#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Hardware sensors beside the system's counters: the processor's temperature
// and fan, and the graphics card. Each source is one file, probed once when
// it is made and read on every sample; what it cannot read is "not
// available", never a zero. Plain C++, no Qt.
namespace lumetra::platform {

enum class Quantity : std::size_t {
    cpu_temp,          // degrees Celsius
    cpu_fan,           // revolutions per minute
    gpu_usage,         // percent
    gpu_temp,          // degrees Celsius
    gpu_clock,         // MHz, the graphics core
    gpu_fan,           // as the source gives it: percent (NVML) or RPM (sysfs)
    gpu_power_w,       // watts
    gpu_mem_used_mb,   // MiB
    gpu_mem_total_mb,  // MiB
};
inline constexpr std::size_t QUANTITY_COUNT = 9;

// What one sample of every source gave. The first source that gives a
// quantity wins it; later sources only fill what is still missing.
struct SensorReadings {
    std::array<std::optional<double>, QUANTITY_COUNT> values{};
    // The card's name as its driver gives it; empty when no source names one.
    std::string gpu_name;
    // Names of the sources that gave at least one value, in the order asked
    // ("coretemp", "NVML"), for the window's data-source line.
    std::vector<std::string> sources;

    std::optional<double> get(Quantity q) const { return values[static_cast<std::size_t>(q)]; }
    bool has(Quantity q) const { return get(q).has_value(); }
    // Takes `value` for `q` when `q` has none yet and the value is a finite
    // figure that the quantity can have (a dead thermal zone's -263 °C or a
    // usage of 250 % is no reading). Returns whether it was taken.
    bool offer(Quantity q, std::optional<double> value);
    // Names `source` among the live ones, once.
    void credit(const std::string& source);
    // Whether any graphics quantity has a value: a later source then leaves
    // the card alone, so that no sample mixes two cards' figures.
    bool has_gpu() const;
};

class SensorSource {
public:
    virtual ~SensorSource() = default;
    // Adds this source's current readings to `into` where it has none yet,
    // and credits itself when it gave any. Never throws; waits for nothing
    // but its own files or calls, which do not block.
    virtual void read(SensorReadings& into) = 0;
    // Whether this source reads NVIDIA's cards, so that nvidia-smi is not
    // needed.
    virtual bool reads_nvidia() const { return false; }
};

using SensorSources = std::vector<std::unique_ptr<SensorSource>>;

// This system's sources that found something to read, in the order in which
// they are asked. Probing touches files and loads libraries, so it happens
// once, off any frame.
SensorSources probe_sensor_sources();

// Every source asked in order; a fresh set of readings.
SensorReadings read_sensors(const SensorSources& sources);

}  // namespace lumetra::platform
