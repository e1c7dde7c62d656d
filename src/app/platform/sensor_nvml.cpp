/*
 * Reads one NVIDIA card through entry points looked up at run time. probe_nvml tries each file
 * with probe_library, which binds the functions, initialises the library, takes the card at index
 * 0 and hands library, function table and device to an NvmlSource. From then on each read()
 * queries that card and offers the figures to the shared readings. A successful init is paired
 * with one shutdown, made by the probe when it finds no card and otherwise by the source's
 * destructor.
 */
#include "app/platform/sensor_nvml.h"

#include "app/platform/nvml_api.h"
#include "app/platform/shared_library.h"

#include <cstdlib>
#include <cstring>

namespace lumetra::platform {

namespace {

// Entry points of the loaded library, usable only while it stays loaded. Init, shutdown, count and
// handle are required by probe_library; the others may be null and are tested before each call.
struct Api {
    nvml::InitFn init = nullptr;
    nvml::ShutdownFn shutdown = nullptr;
    nvml::GetCountFn get_count = nullptr;
    nvml::GetHandleByIndexFn get_handle = nullptr;
    nvml::GetNameFn get_name = nullptr;
    nvml::GetUtilizationRatesFn get_utilization = nullptr;
    nvml::GetTemperatureFn get_temperature = nullptr;
    nvml::GetClockInfoFn get_clock = nullptr;
    nvml::GetFanSpeedFn get_fan = nullptr;
    nvml::GetPowerUsageFn get_power = nullptr;
    nvml::GetMemoryInfoFn get_memory = nullptr;
};

// The cast is unchecked, so the field's type must match the real signature of the named entry
// point.
template <typename Fn>
void bind(const SharedLibrary& library, const char* name, Fn& fn) {
    fn = reinterpret_cast<Fn>(library.symbol(name));
}

constexpr const char* SOURCE_NAME = "NVML";

class NvmlSource final : public SensorSource {
public:
    NvmlSource(std::unique_ptr<SharedLibrary> library, const Api& api, nvml::Device device,
               std::string name)
        : _library(std::move(library)), _api(api), _device(device), _name(std::move(name)) {}
    // Runs before the members are destroyed, so _library is still held during the call. The
    // pointer needs no test because probe_library rejects a library without it.
    ~NvmlSource() override { _api.shutdown(); }
    NvmlSource(const NvmlSource&) = delete;
    NvmlSource& operator=(const NvmlSource&) = delete;

    bool reads_nvidia() const override { return true; }

    void read(SensorReadings& into) override {
        // The card's figures come from one card: an earlier source that read
        // another card keeps the sample.
        if (into.has_gpu()) return;
        bool gave = false;
        // Stays true once one figure is accepted. A successful query alone is not enough, since
        // offer() refuses implausible values, and a source that gave nothing must not be credited.
        const auto offer = [&](Quantity q, double value) { gave |= into.offer(q, value); };
        unsigned int value = 0;
        nvml::Utilization utilization{};
        if (_api.get_utilization && _api.get_utilization(_device, &utilization) == 0)
            offer(Quantity::gpu_usage, utilization.gpu);
        if (_api.get_temperature &&
            _api.get_temperature(_device, nvml::TEMPERATURE_GPU, &value) == 0)
            offer(Quantity::gpu_temp, value);
        if (_api.get_clock && _api.get_clock(_device, nvml::CLOCK_GRAPHICS, &value) == 0)
            offer(Quantity::gpu_clock, value);
        // Cards cooled passively answer "not supported": no fan figure.
        if (_api.get_fan && _api.get_fan(_device, &value) == 0) offer(Quantity::gpu_fan, value);
        // NVML reports milliwatts: 250000 becomes 250.0 W.
        if (_api.get_power && _api.get_power(_device, &value) == 0)
            offer(Quantity::gpu_power_w, value / 1000.0);
        nvml::Memory memory{};
        if (_api.get_memory && _api.get_memory(_device, &memory) == 0) {
            // Bytes to MiB: 8589934592 / 1048576 = 8192.
            offer(Quantity::gpu_mem_used_mb, static_cast<double>(memory.used) / 1048576.0);
            offer(Quantity::gpu_mem_total_mb, static_cast<double>(memory.total) / 1048576.0);
        }
        if (gave) {
            if (into.gpu_name.empty()) into.gpu_name = _name;
            into.credit(SOURCE_NAME);
        }
    }

private:
    std::unique_ptr<SharedLibrary> _library;  // outlives every call through _api
    Api _api;
    nvml::Device _device;
    std::string _name;
};

std::unique_ptr<SensorSource> probe_library(const std::string& file) {
    auto library = SharedLibrary::load(file);
    if (!library) return nullptr;
    Api api;
    bind(*library, "nvmlInit_v2", api.init);
    bind(*library, "nvmlShutdown", api.shutdown);
    bind(*library, "nvmlDeviceGetCount_v2", api.get_count);
    bind(*library, "nvmlDeviceGetHandleByIndex_v2", api.get_handle);
    bind(*library, "nvmlDeviceGetName", api.get_name);
    bind(*library, "nvmlDeviceGetUtilizationRates", api.get_utilization);
    bind(*library, "nvmlDeviceGetTemperature", api.get_temperature);
    bind(*library, "nvmlDeviceGetClockInfo", api.get_clock);
    bind(*library, "nvmlDeviceGetFanSpeed", api.get_fan);
    bind(*library, "nvmlDeviceGetPowerUsage", api.get_power);
    bind(*library, "nvmlDeviceGetMemoryInfo", api.get_memory);
    if (!api.init || !api.shutdown || !api.get_count || !api.get_handle) return nullptr;
    // A failed init needs no matching shutdown, unlike the exits below.
    if (api.init() != 0) return nullptr;

    unsigned int count = 0;
    nvml::Device device = nullptr;
    // The order matters: the count is read only if its call succeeded, and index 0 is asked for
    // only when there is a card.
    if (api.get_count(&count) != 0 || count == 0 || api.get_handle(0, &device) != 0) {
        api.shutdown();
        return nullptr;
    }
    std::string name;
    char buffer[nvml::NAME_BUFFER_SIZE] = {};
    // The name is optional and stays empty on failure. strnlen keeps the copy inside the buffer
    // even without a terminator.
    if (api.get_name && api.get_name(device, buffer, sizeof buffer) == 0)
        name.assign(buffer, strnlen(buffer, sizeof buffer));
    return std::make_unique<NvmlSource>(std::move(library), api, device, std::move(name));
}

}  // namespace

std::vector<std::string> nvml_libraries(const std::vector<std::string>& defaults) {
    const char* chosen = std::getenv("LUMETRA_NVML_LIBRARY");
    // An empty variable counts as unset.
    if (chosen && *chosen) return {chosen};
    return defaults;
}

std::unique_ptr<SensorSource> probe_nvml(const std::vector<std::string>& libraries) {
    for (const std::string& file : libraries)
        if (auto source = probe_library(file)) return source;
    return nullptr;
}

}  // namespace lumetra::platform
