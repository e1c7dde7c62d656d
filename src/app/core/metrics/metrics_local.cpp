/*
 * Builds a snapshot of the local machine on demand, taking each figure from the system facility or
 * a sensor where it can and otherwise from an estimate that is marked as such. A sample first
 * fills the processor, memory, disk and network figures, then the sensor ones, whose estimates
 * depend on the processor load. Graphics readings from nvidia-smi come from a worker thread, so a
 * sample takes the last cached reading and at most asks for a new one. `_mutex` is held for a
 * whole sample, while `_gpu_mutex` guards what is shared with the worker.
 */
#include "app/core/metrics/metrics.h"
#include "app/core/text/text_util.h"
#include "app/platform/child_process.h"
#include "app/platform/clock.h"
#include "app/platform/system_metrics.h"

#include <QString>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace lumetra {

namespace {

// An empty host name becomes "HOST", so a snapshot's host is not blank.
std::string host_or_default() {
    std::string host = platform::host_name();
    return host.empty() ? "HOST" : host;
}

bool contains_cdrom(std::string_view options) {
    std::string lower(options);
    // The character goes in as unsigned char because std::tolower is undefined for negative
    // values, which bytes above 0x7F can be where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("cdrom") != std::string::npos;
}

}  // namespace

LocalCollector::LocalCollector() : LocalCollector(platform::make_system_metrics()) {}

// A null facility is allowed and switches sampling to synthetic figures. The probe is only stored
// here; the first sample runs it.
LocalCollector::LocalCollector(std::unique_ptr<platform::SystemMetrics> facility,
                               SensorProbe probe_sensors)
    : _facility(std::move(facility)), _probe_sensors(std::move(probe_sensors)) {
    _last_t = clock().monotonic_s();
    _t0 = _last_t;
    _host = host_or_default();
}

// The flag is set under the mutex so that the worker cannot miss it between testing its condition
// and going to sleep. The join waits for a child process that is still running.
LocalCollector::~LocalCollector() {
    {
        std::lock_guard lock(_gpu_mutex);
        _gpu_stop = true;
    }
    _gpu_cv.notify_all();
    if (_gpu_thread.joinable()) _gpu_thread.join();
}

bool LocalCollector::has_nvidia() const {
    std::lock_guard lock(_gpu_mutex);
    return _has_nvidia;
}

// Blocks until the probe has finished and no query is outstanding. Without a worker, as before the
// first sample, it returns at once. `_mutex` is released before the wait so that samples can go on
// meanwhile.
void LocalCollector::settle_nvidia() {
    {
        std::lock_guard lock(_mutex);
        if (!_gpu_thread.joinable()) return;
    }
    std::unique_lock lock(_gpu_mutex);
    _gpu_cv.wait(lock, [this] { return _gpu_stop || (_gpu_probed && !_gpu_requested); });
}

std::vector<std::string> LocalCollector::live_sources() const {
    std::lock_guard lock(_sources_mutex);
    return _live_sources;
}

// Runs on the worker before it takes `_gpu_mutex`, because the path is stored under that same
// mutex.
bool LocalCollector::_probe_nvidia() {
    const auto path = platform::find_on_path("nvidia-smi");
    if (!path) return false;
    const auto result = platform::run_child(*path, {"-L"}, PROBE_TIMEOUT_S, clock());
    if (!result.succeeded()) return false;
    // Later queries run this same file, whatever PATH says by then.
    std::lock_guard lock(_gpu_mutex);
    _nvidia_path = *path;
    return true;
}

void LocalCollector::_nvidia_thread() {
    const bool present = _probe_nvidia();
    std::unique_lock lock(_gpu_mutex);
    _has_nvidia = present;
    // Set whether or not a card was found, otherwise settle_nvidia() would wait forever on a
    // machine without one. In that case the loop is skipped and the thread ends, though it still
    // has to be joined.
    _gpu_probed = true;
    _gpu_cv.notify_all();
    while (present) {
        _gpu_cv.wait(lock, [this] { return _gpu_stop || _gpu_requested; });
        if (_gpu_stop) return;
        // Both values are copied while the lock is held, since the child runs without it and a
        // sample must not wait for that run.
        const double asked_t = _gpu_request_t;
        const std::filesystem::path program = _nvidia_path;
        lock.unlock();
        const auto result =
            platform::run_child(program, {NVIDIA_QUERY, NVIDIA_FORMAT}, QUERY_TIMEOUT_S, clock());
        auto reading = result.succeeded() ? _parse_nvidia(result.output) : std::nullopt;
        lock.lock();
        if (result.outcome == platform::ChildResult::Outcome::timed_out) {
            // Each timeout in a row doubles the pause up to the maximum: QUERY_BACKOFF_S, then
            // twice that, then four times. Any other outcome, even a failure, ends the series.
            _gpu_backoff_s = _gpu_backoff_s > 0.0
                                 ? std::min(2.0 * _gpu_backoff_s, MAX_QUERY_BACKOFF_S)
                                 : QUERY_BACKOFF_S;
            _gpu_retry_t = clock().monotonic_s() + _gpu_backoff_s;
        } else {
            _gpu_backoff_s = 0.0;
            // A failed run leaves the cache's time alone, so the next sample
            // asks for another run.
            if (reading) {
                _gpu_cache = std::move(reading);
                // The reading's age counts from the request, not from the end of the run: asked at
                // 10.0 s and finished at 10.4 s, it is dated 10.0.
                _gpu_cache_t = asked_t;
            }
        }
        _gpu_requested = false;
        _gpu_cv.notify_all();
    }
}

// Reads the first line only, as name, usage, temperature, clock and fan. "Card, 35, 60, 1800,
// [N/A]" gives 35, 60, 1800 and a fan of 0. A missing or unreadable figure rejects the whole line,
// except that the fan may be blank or "[N/A]".
std::optional<GpuReading> LocalCollector::_parse_nvidia(std::string_view output) {
    std::string_view text = trim(output);
    if (text.empty()) return std::nullopt;
    const std::string_view line = text.substr(0, text.find_first_of("\r\n"));

    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = line.find(',', start);
        // For the last field `comma` is npos, and substr cuts the oversized length at the end of
        // the line.
        fields.push_back(trim(line.substr(start, comma - start)));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (fields.size() < 5) return std::nullopt;

    const auto usage = parse_decimal(fields[1]);
    const auto temp = parse_decimal(fields[2]);
    const auto clock_mhz = parse_decimal(fields[3]);
    if (!usage || !temp || !clock_mhz) return std::nullopt;
    double fan = 0.0;
    if (!fields[4].empty() && fields[4] != "[N/A]") {
        const auto value = parse_decimal(fields[4]);
        if (!value) return std::nullopt;
        fan = *value;
    }
    return GpuReading{drop_invalid_utf8(fields[0]), *usage, *temp, *clock_mhz, fan};
}

// Returns the cached reading even when it is stale, and nothing until the first query has
// succeeded. The caller holds `_mutex`, under which `_gpu_thread` is also started.
std::optional<GpuReading> LocalCollector::_nvidia() {
    if (!_gpu_thread.joinable()) return std::nullopt;
    std::lock_guard lock(_gpu_mutex);
    if (!_has_nvidia) return std::nullopt;
    const double now = clock().monotonic_s();
    const bool fresh = _gpu_cache && now - _gpu_cache_t < GPU_CACHE_S;
    // One request at a time, and none before the pause after a timeout is over.
    if (!fresh && !_gpu_requested && now >= _gpu_retry_t) {
        _gpu_requested = true;
        _gpu_request_t = now;
        _gpu_cv.notify_all();
    }
    return _gpu_cache;
}

// Shortens a mount point to a label of at most four code points: "c:\" becomes "C:/", "/" stays
// "/", and "/home" becomes "/h/". The slash is appended before front() is read, so even an empty
// mount point is fine.
std::string LocalCollector::_disk_label(std::string_view mount_point) {
    std::u32string label =
        QString::fromUtf8(mount_point.data(), static_cast<qsizetype>(mount_point.size()))
            .toStdU32String();
    while (!label.empty() && (label.back() == U'/' || label.back() == U'\\')) label.pop_back();
    label += U'/';
    if (label.size() > 4) label = label.substr(0, 2) + U'/';
    QString text = QString::fromStdU32String(label);
    if (QChar::isLetter(label.front())) text = text.toUpper();
    return text.toStdString();
}

void LocalCollector::_fill_disks(SysSnapshot& snap) {
    std::vector<std::string> taken;
    for (const auto& part : _facility->disk_partitions()) {
        if (snap.disks.size() >= 3) break;
        if (std::find(taken.begin(), taken.end(), part.mount_point) != taken.end()) continue;
        if (contains_cdrom(part.options)) continue;
        double percent = 0.0;
        try {
            percent = _facility->disk_usage_percent(part.mount_point);
        } catch (const std::exception&) {
            continue;  // an unreadable drive (no medium, gone) costs only its entry
        }
        snap.disks.emplace_back(_disk_label(part.mount_point), percent);
        // Recorded only after a successful read, so a mount point that failed is tried again if it
        // is listed twice.
        taken.push_back(part.mount_point);
    }
    if (snap.disks.empty()) {
        snap.disks.emplace_back("C:/", 0.0);
        snap.mark_estimated("disks");
    }
}

void LocalCollector::_fill_net(SysSnapshot& snap) {
    const double now = clock().monotonic_s();
    const auto counters = _facility->net_io_counters();
    if (_last_net) {
        // The floor of one millisecond keeps two samples at the same instant from dividing by
        // zero. For example, 2048000 bytes over 2 s give 1000 KB per second.
        const double dt = std::max(now - _last_t, 0.001);
        const auto rate = [dt](std::uint64_t current, std::uint64_t previous) {
            // A counter that went backwards (an adapter reset or removed)
            // gives no rate rather than a negative one.
            return current >= previous ? double(current - previous) / 1024.0 / dt : 0.0;
        };
        snap.net_up_kb = rate(counters.bytes_sent, _last_net->first);
        snap.net_down_kb = rate(counters.bytes_received, _last_net->second);
    } else {
        // No earlier reading to measure a rate against.
        snap.mark_estimated("net_up_kb");
        snap.mark_estimated("net_down_kb");
    }
    _last_net = std::make_pair(counters.bytes_sent, counters.bytes_received);
    // Updated together with the counters, so that the next rate divides by the time between the
    // same two readings.
    _last_t = now;
}

void LocalCollector::_fill_local(SysSnapshot& snap) {
    snap.cpu_usage = _facility->cpu_percent();
    if (const auto mhz = _facility->cpu_freq_mhz())
        snap.cpu_clock = *mhz;
    else
        snap.mark_estimated("cpu_clock");
    const auto memory = _facility->virtual_memory();
    snap.ram_percent = memory.percent;
    snap.ram_used_mb = double(memory.used_bytes) / 1048576.0;
    snap.ram_total_gb = double(memory.total_bytes) / 1073741824.0;
    _fill_disks(snap);
    _fill_net(snap);
}

// Needs `snap.cpu_usage` to be filled already, because the processor estimates are computed from
// it.
void LocalCollector::_fill_sensors(SysSnapshot& snap, double t) {
    using platform::Quantity;
    if (!_sensors) {
        // Probed once, on the first sample, and kept. With no probe the source list is empty,
        // which leads to the nvidia-smi worker being started.
        _sensors = _probe_sensors ? _probe_sensors() : platform::SensorSources{};
        const bool nvml = std::any_of(_sensors->begin(), _sensors->end(),
                                      [](const auto& source) { return source->reads_nvidia(); });
        // With NVML working, nvidia-smi is never started.
        if (!nvml) _gpu_thread = std::thread([this] { _nvidia_thread(); });
    }
    const platform::SensorReadings readings = platform::read_sensors(*_sensors);
    std::vector<std::string> live = readings.sources;
    // Writes the slot either way and marks the field when the fallback was used. The fallback is
    // worked out before the call, so gpu_usage has to be taken before gpu_fan.
    const auto take = [&](double& slot, const char* field, Quantity q, double fallback) {
        const auto value = readings.get(q);
        slot = value.value_or(fallback);
        if (!value) snap.mark_estimated(field);
    };

    // Estimates from the load where no sensor reads the processor.
    take(snap.cpu_temp, "cpu_temp", Quantity::cpu_temp, 38 + 0.25 * snap.cpu_usage);
    take(snap.cpu_fan, "cpu_fan", Quantity::cpu_fan, 900 + 8 * snap.cpu_usage);

    if (readings.has_gpu()) {
        if (!readings.gpu_name.empty()) snap.gpu_name = first_code_points(readings.gpu_name, 24);
        take(snap.gpu_usage, "gpu_usage", Quantity::gpu_usage, 0.0);
        take(snap.gpu_temp, "gpu_temp", Quantity::gpu_temp, 0.0);
        take(snap.gpu_clock, "gpu_clock", Quantity::gpu_clock, 0.0);
        take(snap.gpu_fan, "gpu_fan", Quantity::gpu_fan, 800 + 10 * snap.gpu_usage);
    } else if (const auto gpu = _nvidia()) {
        live.emplace_back("nvidia-smi");
        snap.gpu_name = first_code_points(gpu->name, 24);
        snap.gpu_usage = gpu->usage;
        snap.gpu_temp = gpu->temp;
        snap.gpu_clock = gpu->clock;
        // A fan of 0, which is also what a blank or "[N/A]" field gives, is replaced by an
        // estimate: 1300 at a usage of 50.
        snap.gpu_fan = gpu->fan != 0.0 ? gpu->fan : 800 + 10 * gpu->usage;
        if (gpu->fan == 0.0) snap.mark_estimated("gpu_fan");
    } else {
        // No card read at all: a synthetic one, so that themes still move,
        // and every figure of it named as such.
        snap.gpu_usage = std::max(0.0, 40 + 35 * std::sin(0.65 * t + 1.2));
        snap.gpu_temp = 40 + 0.3 * snap.gpu_usage;
        snap.gpu_clock = 1500 + 8 * snap.gpu_usage;
        snap.gpu_fan = 700 + 9 * snap.gpu_usage;
        for (const char* field : {"gpu_usage", "gpu_temp", "gpu_clock", "gpu_fan"})
            snap.mark_estimated(field);
    }
    // Asked of the sensors whichever branch ran above, so these are marked as estimated beside an
    // nvidia-smi reading unless a sensor supplies them.
    take(snap.gpu_power_w, "gpu_power_w", Quantity::gpu_power_w, 0.0);
    take(snap.gpu_mem_used_mb, "gpu_mem_used_mb", Quantity::gpu_mem_used_mb, 0.0);
    take(snap.gpu_mem_total_mb, "gpu_mem_total_mb", Quantity::gpu_mem_total_mb, 0.0);
    // Replaced in one step under its own mutex, so live_sources() does not wait for a whole
    // sample.
    std::lock_guard sources_lock(_sources_mutex);
    _live_sources = std::move(live);
}

SysSnapshot LocalCollector::sample() {
    std::lock_guard lock(_mutex);
    // Time since construction drives the synthetic waves, so they start from the same phase in
    // each collector.
    const double t = clock().monotonic_s() - _t0;
    SysSnapshot snap;
    snap.host = _host;
    snap.source = _facility ? "local" : "mock";

    if (_facility) {
        _fill_local(snap);
    } else {
        snap.cpu_usage = 55 + 30 * std::sin(0.8 * t);
        snap.cpu_clock = 4200 + 600 * std::sin(0.5 * t);
        snap.ram_percent = 60 + 15 * std::sin(0.3 * t);
        // Assumes 16 GB in total: 60 percent gives 9830.4 MB. ram_total_gb itself keeps the value
        // a new snapshot has, and is marked below.
        snap.ram_used_mb = snap.ram_percent / 100 * 16 * 1024;
        snap.disks = {{"C:/", 65}, {"D:/", 42}};
        snap.net_up_kb = std::abs(40 * std::sin(t));
        snap.net_down_kb = std::abs(120 * std::cos(0.7 * t));
        for (const char* field : {"cpu_usage", "cpu_clock", "ram_total_gb", "ram_used_mb",
                                  "ram_percent", "disks", "net_up_kb", "net_down_kb"})
            snap.mark_estimated(field);
    }
    _fill_sensors(snap, t);
    return snap;
}

}  // namespace lumetra
