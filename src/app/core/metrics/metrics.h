#pragma once

#include "app/platform/sensors.h"
#include "app/platform/system_metrics.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
    // Names of the fields above and below whose values were not measured:
    // estimates from other figures, synthetic waves, or defaults standing
    // in for a reading that no source gave. Empty when every value is a
    // reading. Themes draw these as estimates, never as readings.
    std::vector<std::string> estimated;
    // The graphics card's power draw and memory; 0.0 and named in
    // `estimated` when no source reads them.
    double gpu_power_w = 0.0;
    double gpu_mem_used_mb = 0.0;   // MiB
    double gpu_mem_total_mb = 0.0;  // MiB

    // Adds `field` to `estimated` once, keeping the record's field order.
    void mark_estimated(std::string_view field);
    bool is_estimated(std::string_view field) const;

    bool operator==(const SysSnapshot&) const = default;
};

// The fields whose values a collector measures, in the record's order: the
// names that `estimated` can hold.
inline constexpr std::array<std::string_view, 17> MEASURED_FIELDS = {
    "cpu_usage", "cpu_temp",    "cpu_clock",    "cpu_fan",         "gpu_usage",       "gpu_temp",
    "gpu_clock", "gpu_fan",     "ram_total_gb", "ram_used_mb",     "ram_percent",     "disks",
    "net_up_kb", "net_down_kb", "gpu_power_w",  "gpu_mem_used_mb", "gpu_mem_total_mb"};

// "SysSnapshot(host='HOST', source='mock', ..., fps=0.0)": every field in
// order, texts quoted and reals always with a decimal point.
std::string to_string(const SysSnapshot& snapshot);
std::ostream& operator<<(std::ostream& out, const SysSnapshot& snapshot);

// The twenty-three fields in order, `disks` as [label, percent] pairs and
// `estimated` as a list of names.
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

// Fills a sample without AIDA64: the operating system's counters, the
// hardware sensors (sysfs, NVML, HWiNFO), nvidia-smi for an NVIDIA card that
// no sensor source reads, and estimates or synthetic waves for the rest,
// each named in the record's `estimated` list. All times come from the
// process-wide clock().
class LocalCollector {
public:
    using SensorProbe = std::function<platform::SensorSources()>;

    // The system's own facility and sensors, or the synthetic "mock" mode
    // without a facility.
    LocalCollector();
    // `facility` may be nullptr, which fixes "mock" mode for the run.
    // `probe_sensors` finds the hardware sensors. It runs at the first
    // sample, on the sampling thread, never on the thread that builds the
    // collector: loading NVML can take a second.
    explicit LocalCollector(std::unique_ptr<platform::SystemMetrics> facility,
                            SensorProbe probe_sensors = platform::probe_sensor_sources);
    // Waits for a run of nvidia-smi in flight, at most its time-out.
    ~LocalCollector();
    LocalCollector(const LocalCollector&) = delete;
    LocalCollector& operator=(const LocalCollector&) = delete;

    static constexpr double PROBE_TIMEOUT_S = 1.5;
    static constexpr double QUERY_TIMEOUT_S = 1.0;
    static constexpr double GPU_CACHE_S = 1.5;
    // After a query that timed out, the tool is left alone this long, twice
    // as long after each further time-out, up to the maximum.
    static constexpr double QUERY_BACKOFF_S = 15.0;
    static constexpr double MAX_QUERY_BACKOFF_S = 300.0;
    static constexpr const char* NVIDIA_QUERY =
        "--query-gpu=name,utilization.gpu,temperature.gpu,clocks.gr,fan.speed";
    static constexpr const char* NVIDIA_FORMAT = "--format=csv,noheader,nounits";

    // A new record. Safe from several threads: whole calls take turns, and
    // the network rates cover the time since the previous call of any
    // thread. Never waits for nvidia-smi, which runs on a thread of its own.
    // Failures of the processor, memory, partition-list and network
    // readings propagate.
    SysSnapshot sample();

    // The facility, or nullptr in "mock" mode.
    platform::SystemMetrics* facility() const { return _facility.get(); }
    // Whether nvidia-smi answered its probe. The probe runs on the tool's
    // thread, which the first sample starts when no sensor source reads
    // NVIDIA's cards; false before that.
    bool has_nvidia() const;
    // Waits until nvidia-smi's thread is idle: its probe and the run the
    // last sample asked for have ended. For tests and the command-line
    // tool; no frame calls it.
    void settle_nvidia();
    // The sources that gave values to the latest sample ("coretemp",
    // "NVML", "nvidia-smi"), in the order they were asked. Never waits for
    // a sample under way: the window asks for it.
    std::vector<std::string> live_sources() const;

private:
    // Whether nvidia-smi answers `-L` in time with status 0; run once, on
    // the tool's thread.
    bool _probe_nvidia();
    // The tool's latest reading, at most GPU_CACHE_S old while it answers;
    // after a failed run, and while backing off after a time-out, the last
    // good one, however old; nothing without a tool or a good run. Asks the
    // tool's thread for a fresh run when one is due. Never waits.
    std::optional<GpuReading> _nvidia();
    // The tool's thread: the probe, then one query per request.
    void _nvidia_thread();

    // "C:\" -> "C:/", "/home" -> "/h/": how a mount point is shown.
    static std::string _disk_label(std::string_view mount_point);
    // Reads the tool's first output line; nothing when it is not a reading.
    static std::optional<GpuReading> _parse_nvidia(std::string_view output);

    void _fill_local(SysSnapshot& snap);
    void _fill_disks(SysSnapshot& snap);
    void _fill_net(SysSnapshot& snap);
    void _fill_sensors(SysSnapshot& snap, double t);

    std::unique_ptr<platform::SystemMetrics> _facility;
    std::string _host;
    double _t0 = 0.0;

    mutable std::mutex _mutex;  // serialises sample(); guards everything down to _gpu_mutex
    SensorProbe _probe_sensors;
    std::optional<platform::SensorSources> _sensors;  // probed by the first sample
    mutable std::mutex _sources_mutex;  // guards _live_sources alone, held only to copy it
    std::vector<std::string> _live_sources;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> _last_net;  // (sent, received)
    double _last_t = 0.0;

    // nvidia-smi's thread and what it shares with the samplers. Lock order:
    // _mutex, then _gpu_mutex; the thread takes _gpu_mutex alone and never
    // holds it while the tool runs.
    mutable std::mutex _gpu_mutex;
    std::condition_variable _gpu_cv;
    std::thread _gpu_thread;
    bool _gpu_stop = false;
    bool _gpu_probed = false;     // the probe has ended
    bool _gpu_requested = false;  // a run is asked for or under way
    double _gpu_request_t = 0.0;  // when it was asked for
    bool _has_nvidia = false;
    std::filesystem::path _nvidia_path;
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
    // The hardware sensor sources behind the latest local sample, for the
    // data-source line; empty when none gave anything.
    std::vector<std::string> sensor_names() const { return _local->live_sources(); }

    Aida64Collector& aida64() { return *_aida; }
    LocalCollector& local() { return *_local; }

private:
    std::unique_ptr<Aida64Collector> _aida;
    std::unique_ptr<LocalCollector> _local;
};

}  // namespace lumetra
