#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The operating system's own counters for processor, memory, disks and
// network. Plain C++, no Qt: one implementation per system, picked by CMake.
namespace lumetra::platform {

struct MemoryInfo {
    std::uint64_t total_bytes = 0;
    // Memory that cannot be handed out without swapping: total minus available.
    std::uint64_t used_bytes = 0;
    double percent = 0.0;
};

struct Partition {
    std::string device;
    std::string mount_point;
    std::string fs_type;
    // Comma-separated mount options; removable optical drives carry "cdrom".
    std::string options;
};

struct NetCounters {
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_received = 0;
};

// Readings throw std::runtime_error (or std::system_error) when the system
// refuses them. An instance is safe to use from several threads.
class SystemMetrics {
public:
    virtual ~SystemMetrics() = default;

    // System-wide processor utilisation in percent since the previous call
    // (or since construction); returns at once.
    virtual double cpu_percent() = 0;
    // Current processor clock in MHz, the processors' average where each
    // has its own; nothing when the system does not tell.
    virtual std::optional<double> cpu_freq_mhz() = 0;
    virtual MemoryInfo virtual_memory() = 0;
    // File systems on real drives, in the system's order; pseudo and virtual
    // file systems are left out.
    virtual std::vector<Partition> disk_partitions() = 0;
    // Used space of the file system at `mount_point` as a share of the space
    // an ordinary user can fill, in percent (what df shows).
    virtual double disk_usage_percent(const std::string& mount_point) = 0;
    // Cumulative byte counters summed over all network interfaces.
    virtual NetCounters net_io_counters() = 0;
};

// The system's facility, or nullptr when it cannot start on this machine.
std::unique_ptr<SystemMetrics> make_system_metrics();

// The computer's network name (UTF-8); empty when the system does not say.
std::string host_name();

}  // namespace lumetra::platform
