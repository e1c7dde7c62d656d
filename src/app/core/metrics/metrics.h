#pragma once

#include "app/platform/system_metrics.h"

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumetra {

// One sample of the machine's metrics. Theme scripts read these fields by
// name, so the names, their order and their defaults are part of the theme
// contract. "KB", "MB" and "GB" are 1024-based.
struct SysSnapshot {
    std::string host = "HOST";
    // "aida64", "local" or "mock".
    std::string source = "mock";
    std::string cpu_name = "CPU";
    double cpu_usage = 0.0;  // percent
    double cpu_temp = 0.0;   // degrees Celsius
    double cpu_clock = 0.0;  // MHz
    // Fan figures have no common unit: estimates run 700 to 1800, nvidia-smi
    // gives a percentage, AIDA64 whatever its item holds.
    double cpu_fan = 0.0;
    std::string gpu_name = "GPU";
    double gpu_usage = 0.0;
    double gpu_temp = 0.0;
    double gpu_clock = 0.0;
    double gpu_fan = 0.0;
    double ram_total_gb = 16.0;
    double ram_used_mb = 0.0;
    double ram_percent = 0.0;
    // (label, percent used) of up to three drives.
    std::vector<std::pair<std::string, double>> disks;
    double net_up_kb = 0.0;    // KiB per second
    double net_down_kb = 0.0;  // KiB per second
    // The stream's smoothed frame rate; 0 outside the stream worker.
    double fps = 0.0;

    bool operator==(const SysSnapshot&) const = default;
};

// "SysSnapshot(host='HOST', source='mock', ..., fps=0.0)": every field in
// order, texts quoted and reals always with a decimal point.
std::string to_string(const SysSnapshot& snapshot);
std::ostream& operator<<(std::ostream& out, const SysSnapshot& snapshot);

// The nineteen fields in order, `disks` as [label, percent] pairs.
nlohmann::ordered_json to_json(const SysSnapshot& snapshot);

// The block AIDA64 keeps its sensor readings in.
inline constexpr const char* AIDA64_SHMEM = "AIDA64_SensorValues";
// A view of the block spans 65535 bytes from its start, not 65536.
inline constexpr std::size_t AIDA64_VIEW_BYTES = 65535;

// One reading of the first graphics adapter from nvidia-smi.
struct GpuReading {
    std::string name;
    double usage = 0.0;  // percent
    double temp = 0.0;   // degrees Celsius
    double clock = 0.0;  // MHz, graphics clock
    double fan = 0.0;    // percent; 0 when the tool reports none

    bool operator==(const GpuReading&) const = default;
};

// Fills a sample without AIDA64: the operating system's counters, nvidia-smi
// for the graphics adapter, and estimates or synthetic waves for the rest.
// All times come from the process-wide clock().
class LocalCollector {
public:
    // The system's own facility, or the synthetic "mock" mode without one.
    LocalCollector();
    // `facility` may be nullptr, which fixes "mock" mode for the run.
    // Runs the nvidia-smi probe, which can take up to PROBE_TIMEOUT_S.
    explicit LocalCollector(std::unique_ptr<platform::SystemMetrics> facility);
    ~LocalCollector();
    LocalCollector(const LocalCollector&) = delete;
    LocalCollector& operator=(const LocalCollector&) = delete;

    static constexpr double PROBE_TIMEOUT_S = 1.5;
    static constexpr double QUERY_TIMEOUT_S = 1.0;
    static constexpr double GPU_CACHE_S = 1.5;
    // After a query that timed out, the tool is left alone this long, twice
    // as long after each further time-out, up to the maximum: a hung
    // nvidia-smi would otherwise cost every sample QUERY_TIMEOUT_S.
    static constexpr double QUERY_BACKOFF_S = 15.0;
    static constexpr double MAX_QUERY_BACKOFF_S = 300.0;
    static constexpr const char* NVIDIA_QUERY =
        "--query-gpu=name,utilization.gpu,temperature.gpu,clocks.gr,fan.speed";
    static constexpr const char* NVIDIA_FORMAT = "--format=csv,noheader,nounits";

    // A new record. Safe from several threads: whole calls take turns, and
    // the network rates cover the time since the previous call of any
    // thread. Failures of the processor, memory, partition-list and network
    // readings propagate.
    SysSnapshot sample();

    // The facility, or nullptr in "mock" mode.
    platform::SystemMetrics* facility() const { return _facility.get(); }
    bool has_nvidia() const { return _has_nvidia; }

private:
    // Whether nvidia-smi answers `-L` in time with status 0; run once.
    bool _probe_nvidia();
    // The tool's reading, at most GPU_CACHE_S old; after a failed run, and
    // while backing off after a time-out, the last good one, however old;
    // nothing without a tool or a good run. Called with `_mutex` held.
    std::optional<GpuReading> _nvidia();

    // "C:\" -> "C:/", "/home" -> "/h/": how a mount point is shown.
    static std::string _disk_label(std::string_view mount_point);
    // Reads the tool's first output line; nothing when it is not a reading.
    static std::optional<GpuReading> _parse_nvidia(std::string_view output);

    void _fill_local(SysSnapshot& snap);
    void _fill_disks(SysSnapshot& snap);
    void _fill_net(SysSnapshot& snap);

    std::unique_ptr<platform::SystemMetrics> _facility;
    std::string _host;
    double _t0 = 0.0;
    bool _has_nvidia = false;
    std::filesystem::path _nvidia_path;

    std::mutex _mutex;  // serialises sample(); guards everything below
    std::optional<std::pair<std::uint64_t, std::uint64_t>> _last_net;  // (sent, received)
    double _last_t = 0.0;
    std::optional<GpuReading> _gpu_cache;
    double _gpu_cache_t = 0.0;
    double _gpu_backoff_s = 0.0;  // 0 unless the last query timed out
    double _gpu_retry_t = 0.0;    // no query before this time
};

// Reads AIDA64's shared-memory block. AIDA64 publishes one element per
// sensor; each carries an id, a label and a value, either as attributes or
// as child elements (<sys><id>SCPUUTI</id><value>21</value></sys>).
class Aida64Collector {
public:
    // `block_name` other than AIDA64_SHMEM lets tests publish their own.
    explicit Aida64Collector(std::string block_name = AIDA64_SHMEM);

    static constexpr double AVAILABLE_CACHE_S = 2.0;

    // Whether the block holds text; the answer is kept for AVAILABLE_CACHE_S.
    bool available();
    // A new record from the block, or nothing when it holds no text. Safe
    // from several threads.
    std::optional<SysSnapshot> sample();

    // The parser's steps, public because the fuzz target and the benchmark
    // drive them on text of their own.

    // The block's bytes as text: up to the first zero byte, invalid UTF-8
    // dropped, white space trimmed; nothing when no text remains.
    static std::optional<std::string> _decode(std::string_view bytes);
    // The record for the text: the element reading when the text is
    // well-formed, else the loose reading.
    SysSnapshot _parse(const std::string& text) const;
    // Picks a few known ids out of text that is not well-formed.
    SysSnapshot _parse_loose(const std::string& raw) const;
    // AIDA64's numbers: "%" and "," removed, then a finite decimal number,
    // else `default_value`. "1,234.5" reads 1234.5 and "12,5" reads 125.
    static double _f(std::string_view v, double default_value = 0.0);

    const std::string& block_name() const { return _block_name; }

private:
    // The tests' way to one raw read of the block.
    friend struct Aida64CollectorTestAccess;

    // One read of the block, decoded and trimmed; nothing when empty.
    std::optional<std::string> _raw() const;

    std::string _block_name;
    std::string _host;
    std::mutex _avail_mutex;
    std::optional<bool> _avail_cache;
    double _avail_t = 0.0;
    // The last block's bytes (up to the zero byte) and their record.
    std::mutex _last_mutex;
    std::string _last_bytes;
    std::optional<SysSnapshot> _last_record;
};

// The metrics source the rest of the program talks to: AIDA64 when it
// publishes, otherwise the local collector, decided afresh on every sample.
class MetricsHub {
public:
    MetricsHub();
    // For tests and tools: collectors with their own block name or facility.
    MetricsHub(std::unique_ptr<Aida64Collector> aida, std::unique_ptr<LocalCollector> local);
    ~MetricsHub();
    MetricsHub(const MetricsHub&) = delete;
    MetricsHub& operator=(const MetricsHub&) = delete;

    // Never empty; failures of the local readings propagate. Safe from
    // several threads.
    SysSnapshot sample();
    // "AIDA64", "local" or "mock"; AIDA64's availability may be up to 2 s old.
    std::string source_label();

    Aida64Collector& aida64() { return *_aida; }
    LocalCollector& local() { return *_local; }

private:
    std::unique_ptr<Aida64Collector> _aida;
    std::unique_ptr<LocalCollector> _local;
};

}  // namespace lumetra
