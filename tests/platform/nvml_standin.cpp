// A stand-in for NVIDIA's management library: one card with fixed figures
// whose fan answers "not supported", as a passively cooled card does. Built
// once as it is and once with LUMETRA_STANDIN_INIT_FAILS, where
// nvmlInit_v2 fails as it does when the driver is not loaded; as a shared
// object for the Linux tests and as a DLL for the Windows lane.
#include "app/platform/nvml_api.h"

#include <cstring>

namespace nvml = lumetra::platform::nvml;

#ifdef _WIN32
// Answers NVML calls for one made-up card from constants and keeps a single piece of state,
// whether initialisation has succeeded. A caller has to call nvmlInit_v2, fetch the handle for
// index 0 and pass that handle to each query. Out of order, or with another handle, a call returns
// an error code and leaves its output untouched. The functions are exported with C linkage, so a
// program that loads the library can look them up by their plain names.
#define STANDIN_EXPORT __declspec(dllexport)
#else
#define STANDIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// The numbers are NVML's own return codes, since callers compare against those values.
constexpr nvml::Return SUCCESS = 0;
constexpr nvml::Return UNINITIALIZED = 1;
constexpr nvml::Return INVALID_ARGUMENT = 2;
constexpr nvml::Return NOT_SUPPORTED = 3;
constexpr nvml::Return DRIVER_NOT_LOADED = 9;

// Only the address is used, as the card's handle; the value is never read.
int card_tag;
bool initialised = false;

nvml::Device the_card() {
    return reinterpret_cast<nvml::Device>(&card_tag);
}

// Because the flag is checked too, a handle fetched before nvmlShutdown is refused afterwards,
// with INVALID_ARGUMENT rather than UNINITIALIZED.
bool valid(nvml::Device device) {
    return initialised && device == the_card();
}

}  // namespace

extern "C" {

STANDIN_EXPORT nvml::Return nvmlInit_v2() {
#ifdef LUMETRA_STANDIN_INIT_FAILS
    // The flag stays false, so every later call in this build fails as well.
    return DRIVER_NOT_LOADED;
#else
    initialised = true;
    return SUCCESS;
#endif
}

STANDIN_EXPORT nvml::Return nvmlShutdown() {
    if (!initialised) return UNINITIALIZED;
    initialised = false;
    return SUCCESS;
}

STANDIN_EXPORT nvml::Return nvmlDeviceGetCount_v2(unsigned int* count) {
    if (!initialised) return UNINITIALIZED;
    *count = 1;
    return SUCCESS;
}

STANDIN_EXPORT nvml::Return nvmlDeviceGetHandleByIndex_v2(unsigned int index,
                                                          nvml::Device* device) {
    if (!initialised) return UNINITIALIZED;
    if (index != 0) return INVALID_ARGUMENT;
    *device = the_card();
    return SUCCESS;
}

STANDIN_EXPORT nvml::Return nvmlDeviceGetName(nvml::Device device, char* name,
                                              unsigned int length) {
    if (!valid(device)) return INVALID_ARGUMENT;
    const char text[] = "Stand-in GeForce 4070";
    // sizeof counts the closing zero: 21 characters need 22 bytes. A smaller buffer is refused,
    // not filled with a shortened name.
    if (length < sizeof text) return INVALID_ARGUMENT;
    std::memcpy(name, text, sizeof text);
    return SUCCESS;
}

STANDIN_EXPORT nvml::Return nvmlDeviceGetUtilizationRates(nvml::Device device,
                                                          nvml::Utilization* utilization) {
    // The two figures differ, so a reader that took the wrong field would report 12 instead of 37.
    if (!valid(device)) return INVALID_ARGUMENT;
    *utilization = {37, 12};
    return SUCCESS;
}

STANDIN_EXPORT nvml::Return nvmlDeviceGetTemperature(nvml::Device device, int sensor,
                                                     unsigned int* temp) {
    if (!valid(device) || sensor != nvml::TEMPERATURE_GPU) return INVALID_ARGUMENT;
    *temp = 61;
    return SUCCESS;
}

STANDIN_EXPORT nvml::Return nvmlDeviceGetClockInfo(nvml::Device device, int type,
                                                   unsigned int* mhz) {
    if (!valid(device) || type != nvml::CLOCK_GRAPHICS) return INVALID_ARGUMENT;
    *mhz = 1710;
    return SUCCESS;
}

STANDIN_EXPORT nvml::Return nvmlDeviceGetFanSpeed(nvml::Device device, unsigned int*) {
    if (!valid(device)) return INVALID_ARGUMENT;
    // Returned without writing to the output, so the caller must go by the code and not by the
    // number.
    return NOT_SUPPORTED;
}

STANDIN_EXPORT nvml::Return nvmlDeviceGetPowerUsage(nvml::Device device, unsigned int* milliwatts) {
    // In milliwatts: 115250 / 1000 = 115.25 W.
    if (!valid(device)) return INVALID_ARGUMENT;
    *milliwatts = 115250;
    return SUCCESS;
}

STANDIN_EXPORT nvml::Return nvmlDeviceGetMemoryInfo(nvml::Device device, nvml::Memory* memory) {
    // The order is total, free, used. Shifting by 30 gives GiB, so 12 and 3 become 12288 and 3072
    // when counted in units of 2^20 bytes.
    if (!valid(device)) return INVALID_ARGUMENT;
    *memory = {12ull << 30, 9ull << 30, 3ull << 30};
    return SUCCESS;
}

}  // extern "C"
