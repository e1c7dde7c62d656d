#include "app/platform/sensors.h"

#include <algorithm>
#include <cmath>

namespace lumetra::platform {

namespace {

struct Range {
    double low;
    double high;
};

// Figures outside these bounds come from sensors that are absent, dead or
// misread (a thermal zone without a probe reports -263 °C, an unset
// register 255 °C or 65535 RPM), not from a working machine.
constexpr std::array<Range, QUANTITY_COUNT> PLAUSIBLE = {{
    {-40.0, 150.0},     // cpu_temp
    {0.0, 30000.0},     // cpu_fan
    {0.0, 100.0},       // gpu_usage
    {-40.0, 150.0},     // gpu_temp
    {0.0, 10000.0},     // gpu_clock
    {0.0, 30000.0},     // gpu_fan
    {0.0, 3000.0},      // gpu_power_w
    {0.0, 16777216.0},  // gpu_mem_used_mb
    {1.0, 16777216.0},  // gpu_mem_total_mb
}};

constexpr Quantity GPU_QUANTITIES[] = {
    Quantity::gpu_usage,   Quantity::gpu_temp,        Quantity::gpu_clock,        Quantity::gpu_fan,
    Quantity::gpu_power_w, Quantity::gpu_mem_used_mb, Quantity::gpu_mem_total_mb,
};

}  // namespace

bool SensorReadings::offer(Quantity q, std::optional<double> value) {
    auto& slot = values[static_cast<std::size_t>(q)];
    if (slot || !value || !std::isfinite(*value)) return false;
    const Range range = PLAUSIBLE[static_cast<std::size_t>(q)];
    if (*value < range.low || *value > range.high) return false;
    slot = *value;
    return true;
}

void SensorReadings::credit(const std::string& source) {
    if (std::find(sources.begin(), sources.end(), source) == sources.end())
        sources.push_back(source);
}

bool SensorReadings::has_gpu() const {
    return std::any_of(std::begin(GPU_QUANTITIES), std::end(GPU_QUANTITIES),
                       [this](Quantity q) { return has(q); });
}

SensorReadings read_sensors(const SensorSources& sources) {
    SensorReadings readings;
    for (const auto& source : sources) source->read(readings);
    return readings;
}

}  // namespace lumetra::platform
