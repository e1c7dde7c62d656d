#pragma once

// The few entry points of NVIDIA's management library that the NVML sensor
// source calls, declared from their documented C signatures (no vendor
// header is needed or shipped). The tests' stand-in library implements the
// same list. Every call returns 0 on success and an error code otherwise.
namespace lumetra::platform::nvml {

using Return = int;
// A card's handle; only NVML knows what it points at.
using Device = struct DeviceTag*;

struct Utilization {
    unsigned int gpu;     // percent of the last sample period the card was busy
    unsigned int memory;  // percent of it the memory was read or written
};

struct Memory {
    unsigned long long total;  // bytes
    unsigned long long free;
    unsigned long long used;
};

// Values of the enumerations passed by value (C enums, int-sized).
inline constexpr int TEMPERATURE_GPU = 0;
inline constexpr int CLOCK_GRAPHICS = 0;
// The size NVML asks callers to give nvmlDeviceGetName.
inline constexpr unsigned int NAME_BUFFER_SIZE = 96;

using InitFn = Return (*)();
using ShutdownFn = Return (*)();
using GetCountFn = Return (*)(unsigned int* count);
using GetHandleByIndexFn = Return (*)(unsigned int index, Device* device);
using GetNameFn = Return (*)(Device device, char* name, unsigned int length);
using GetUtilizationRatesFn = Return (*)(Device device, Utilization* utilization);
using GetTemperatureFn = Return (*)(Device device, int sensor, unsigned int* celsius);
using GetClockInfoFn = Return (*)(Device device, int type, unsigned int* mhz);
using GetFanSpeedFn = Return (*)(Device device, unsigned int* percent);
using GetPowerUsageFn = Return (*)(Device device, unsigned int* milliwatts);
using GetMemoryInfoFn = Return (*)(Device device, Memory* memory);

}  // namespace lumetra::platform::nvml
