/*
 * Samples processor, memory, disk and network figures from procfs, sysfs and statvfs. The
 * constructor opens the lasting files and makes trial readings of processor, memory and network,
 * so a failure shows at the start and make_system_metrics turns it into nullptr. Later calls
 * reread a file through ProcFile and cut it up with next_line and next_field, whose views point
 * into the read buffer. cpu_percent measures against the previous call, so all callers share one
 * baseline, and disk_partitions keeps a cached list; one mutex guards both.
 */
#include "app/platform/system_metrics.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace lumetra::platform {

namespace {

// Procfs files stay open for the life of the facility and are read again
// from offset 0: the kernel regenerates them on every such read, and the
// open each time costs more than the read itself (a namespace lookup for
// /proc/net/dev).
class ProcFile {
public:
    // Only the pointer to the path is kept, for error messages, so the string must outlive the
    // object. A failed open is not reported here: is_open tells, and the read methods throw.
    explicit ProcFile(const char* path) : _path(path), _fd(::open(path, O_RDONLY | O_CLOEXEC)) {}
    ~ProcFile() {
        if (_fd >= 0) ::close(_fd);
    }
    // A copy would close the same descriptor a second time.
    ProcFile(const ProcFile&) = delete;
    ProcFile& operator=(const ProcFile&) = delete;

    bool is_open() const { return _fd >= 0; }
    int fd() const { return _fd; }

    // The whole file; `buffer` is reused between reads.
    std::string_view read(std::string& buffer) const {
        // The returned view points into the caller's buffer and is good only until that buffer is
        // next used.
        if (_fd < 0) throw std::runtime_error(std::string("cannot open ") + _path);
        if (buffer.size() < 4096) buffer.resize(4096);
        std::size_t got = 0;
        for (;;) {
            // There must be room before each read: a read of zero bytes returns 0, which would
            // pass for the end of the file. A 5000-byte file outgrows the first 4096 bytes and
            // continues in a buffer of 8192.
            if (got == buffer.size()) buffer.resize(buffer.size() * 2);
            // pread takes its own offset and leaves the descriptor's position alone, so threads
            // with separate buffers can read one ProcFile at once.
            const ssize_t n =
                ::pread(_fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw std::system_error(errno, std::generic_category(), _path);
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        return {buffer.data(), got};
    }

    // At most the first `limit` bytes. For files with one record per
    // processor the kernel then formats only the first records.
    std::string_view read_head(std::string& buffer, std::size_t limit) const {
        if (_fd < 0) throw std::runtime_error(std::string("cannot open ") + _path);
        buffer.resize(std::max(buffer.size(), limit));
        ssize_t n;
        do {
            // One successful read is enough, so the result may be shorter than the limit and may
            // end in the middle of a line.
            n = ::pread(_fd, buffer.data(), limit, 0);
        } while (n < 0 && errno == EINTR);
        if (n < 0) throw std::system_error(errno, std::generic_category(), _path);
        return {buffer.data(), static_cast<std::size_t>(n)};
    }

private:
    const char* _path;
    int _fd;
};

// Cuts the first line off the text and returns it without its newline; a last line without one is
// returned whole. An empty line also gives an empty view, so loops must test the remaining text,
// not the line.
std::string_view next_line(std::string_view& text) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    return line;
}

// Cuts off the next field, taking a run of blanks as one separator: "cpu  10 20" gives "cpu" and
// leaves "  10 20". An empty result means that the line is used up.
std::string_view next_field(std::string_view& line) {
    std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    const std::size_t end = line.find_first_of(" \t");
    std::string_view field = line.substr(0, end);
    line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    return field;
}

// The whole text must be a number that fits: empty text, a sign or "12kB" gives false. For "12kB"
// the value is still set to 12, so callers must heed the result.
bool parse_u64(std::string_view text, std::uint64_t& value) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// Unlike parse_u64, this takes the number at the front of the text and does not ask that it reach
// the end.
double parse_double(std::string_view text) {
    double value = 0.0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc()) throw std::runtime_error("unreadable number");
    return value;
}

// Mount points escape blank, tab, newline and backslash as three octal digits.
std::string unescape_mount_field(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    const auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The bound keeps all three digits inside the field. A backslash without three octal
        // digits after it is copied as it is.
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            // For \040 this gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

// Running totals in scheduler ticks, of which only the difference between two readings gives a
// load.
struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

class LinuxSystemMetrics final : public SystemMetrics {
public:
    LinuxSystemMetrics()
        : _stat("/proc/stat"),
          _meminfo("/proc/meminfo"),
          _netdev("/proc/net/dev"),
          _mounts("/proc/self/mounts"),
          _cpuinfo("/proc/cpuinfo") {
        // cpuinfo may be missing, since it serves only as the fallback for the clock.
        if (!_stat.is_open() || !_meminfo.is_open() || !_netdev.is_open() || !_mounts.is_open())
            throw std::runtime_error("procfs is not available");
        // Processors are tried from 0 upwards, and the first without a clock file that opens ends
        // the list.
        for (long cpu = 0;; ++cpu) {
            const std::string path =
                "/sys/devices/system/cpu/cpu" + std::to_string(cpu) + "/cpufreq/scaling_cur_freq";
            auto file = std::make_unique<OwnedFile>(path);
            if (!file->file.is_open()) break;
            _cpufreq.push_back(std::move(file));
        }
        // Asked once, so that systems whose cpuinfo has no clock line do not read it again for
        // each sample.
        if (_cpufreq.empty() && _cpuinfo.is_open()) {
            std::string buffer;
            _cpuinfo_has_mhz = _first_cpuinfo_mhz(buffer).has_value();
        }
        // This is the baseline for the first cpu_percent call. The two readings after it are made
        // only for the exception they throw if the file cannot be used.
        _last_cpu = _read_cpu_times();
        virtual_memory();
        net_io_counters();
    }

    double cpu_percent() override {
        // Read outside the lock, so another thread may store a newer sample first. This one then
        // has the smaller total and takes the branch below, leaving the newer baseline in place.
        const CpuTimes now = _read_cpu_times();
        std::lock_guard lock(_mutex);
        if (now.total <= _last_cpu.total) {
            // Less than one scheduler tick since the previous reading: keep
            // that answer and the baseline rather than reporting an idle 0.
            return _last_percent;
        }
        // If total goes from 1000 to 1200 and busy from 300 to 350, the result is 50 / 200 = 25
        // percent. A busy count that fell is taken as 0, as the unsigned subtraction would wrap.
        const double busy = now.busy >= _last_cpu.busy ? double(now.busy - _last_cpu.busy) : 0.0;
        double percent = busy / double(now.total - _last_cpu.total) * 100.0;
        // Should the idle count step back, busy grows by more than total and the share would pass
        // 100.
        percent = percent < 0.0 ? 0.0 : (percent > 100.0 ? 100.0 : percent);
        _last_cpu = now;
        _last_percent = percent;
        return percent;
    }

    std::optional<double> cpu_freq_mhz() override {
        thread_local std::string buffer;
        double sum = 0.0;
        int count = 0;
        if (!_cpufreq.empty()) {
            for (const auto& f : _cpufreq) {
                std::string_view text = f->file.read(buffer);
                std::string_view line = next_line(text);
                std::uint64_t khz = 0;
                // The files hold kHz, so 3400000 adds 3400 MHz. A value that does not parse is
                // left out of the count too and does not pull the average down.
                if (parse_u64(next_field(line), khz)) {
                    sum += double(khz) / 1000.0;
                    ++count;
                }
            }
        } else if (_cpuinfo_has_mhz) {
            // Without cpufreq (virtual machines, mostly) only the first
            // processor's record is read: formatting every processor's
            // flags would cost more than the rest of a sample, and the
            // processors of such machines report one clock.
            if (const auto mhz = _first_cpuinfo_mhz(buffer)) {
                sum = *mhz;
                count = 1;
            }
        }
        if (count == 0) return std::nullopt;
        return sum / count;
    }

    MemoryInfo virtual_memory() override {
        thread_local std::string buffer;
        std::string_view text = _meminfo.read(buffer);
        std::uint64_t total_kb = 0, available_kb = 0, free_kb = 0, buffers_kb = 0, cached_kb = 0;
        bool have_total = false, have_available = false;
        int found = 0;  // the five keys sit at the top of the file
        // Without MemAvailable the count stays below five and the loop runs to the end of the
        // file.
        while (!text.empty() && found < 5) {
            std::string_view line = next_line(text);
            const std::string_view key = next_field(line);
            std::uint64_t value = 0;
            if (!parse_u64(next_field(line), value)) continue;
            // Keys are compared whole, colon included, so "SwapCached:" is not taken for
            // "Cached:".
            if (key == "MemTotal:") {
                total_kb = value;
                have_total = true;
            } else if (key == "MemAvailable:") {
                available_kb = value;
                have_available = true;
            } else if (key == "MemFree:") {
                free_kb = value;
            } else if (key == "Buffers:") {
                buffers_kb = value;
            } else if (key == "Cached:") {
                cached_kb = value;
            } else {
                continue;
            }
            ++found;
        }
        if (!have_total || total_kb == 0) throw std::runtime_error("/proc/meminfo has no MemTotal");
        // Kernels before 3.14 do not publish MemAvailable.
        if (!have_available) available_kb = free_kb + buffers_kb + cached_kb;
        // Keeps the unsigned subtractions below from wrapping.
        if (available_kb > total_kb) available_kb = total_kb;
        MemoryInfo info;
        info.total_bytes = total_kb * 1024;
        info.used_bytes = (total_kb - available_kb) * 1024;
        // With 16000000 kB in total and 4000000 available, 12000000 are used, which is 75 percent.
        info.percent = double(total_kb - available_kb) / double(total_kb) * 100.0;
        return info;
    }

    std::vector<Partition> disk_partitions() override {
        // The lock covers the poll as well: a change is reported once per open file, so the caller
        // that takes the report must also refresh the list before another looks at it.
        std::lock_guard lock(_mutex);
        // The mount table is re-read only when the kernel says it changed:
        // polling the open file reports a priority event after any mount or
        // unmount since the previous poll.
        pollfd pfd{_mounts.fd(), POLLPRI, 0};
        const bool changed = ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLPRI | POLLERR));
        if (changed || !_partitions_read) {
            // The types come first because _read_partitions filters by them. They are reloaded
            // with the mounts since mounting can bring in a new file system driver.
            _load_block_fs_types();
            _partitions = _read_partitions();
            _partitions_read = true;
        }
        return _partitions;
    }

    double disk_usage_percent(const std::string& mount_point) override {
        struct statvfs st {};
        if (::statvfs(mount_point.c_str(), &st) != 0)
            throw std::system_error(errno, std::generic_category(), mount_point);
        // statvfs counts blocks in units of f_frsize; f_bsize stands in where that is 0.
        const double unit = double(st.f_frsize ? st.f_frsize : st.f_bsize);
        const double used = double(st.f_blocks - st.f_bfree) * unit;
        // Blocks reserved for root are neither used nor available, as in df.
        const double available = double(st.f_bavail) * unit;
        const double usable = used + available;
        // With 100 blocks, 30 free and 25 of them open to ordinary users, this is 70 / 95, about
        // 73.7 percent. A file system without blocks gives 0 instead of a division by zero.
        return usable > 0.0 ? used / usable * 100.0 : 0.0;
    }

    NetCounters net_io_counters() override {
        thread_local std::string buffer;
        std::string_view text = _netdev.read(buffer);
        next_line(text);  // two header lines
        next_line(text);
        NetCounters sum;
        while (!text.empty()) {
            std::string_view line = next_line(text);
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) continue;
            // The name is cut at the colon, not at a blank, because the first counter may follow
            // the colon directly.
            line.remove_prefix(colon + 1);
            std::uint64_t fields[9] = {};
            bool ok = true;
            // Eight receive columns come first, so field 0 is bytes received and field 8 bytes
            // sent. A line with any of the nine unreadable is skipped whole, never half counted.
            for (auto& f : fields) ok = ok && parse_u64(next_field(line), f);
            if (!ok) continue;
            sum.bytes_received += fields[0];
            sum.bytes_sent += fields[8];
        }
        return sum;
    }

private:
    // Keeps a built path alive beside the ProcFile that points to it. The path must be declared
    // first, as members are initialised in that order. ProcFile cannot be copied or moved, so the
    // vector holds these by pointer.
    struct OwnedFile {
        explicit OwnedFile(std::string p) : path(std::move(p)), file(path.c_str()) {}
        std::string path;
        ProcFile file;
    };

    std::optional<double> _first_cpuinfo_mhz(std::string& buffer) const {
        // Its "cpu MHz" line comes in the first few hundred bytes; asking for
        // more makes the kernel format the next processors too.
        std::string_view text = _cpuinfo.read_head(buffer, 1024);
        while (!text.empty()) {
            std::string_view line = next_line(text);
            if (!line.starts_with("cpu MHz")) continue;
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos) return std::nullopt;
            // What follows the colon starts with a blank, which next_field strips; from_chars
            // would refuse it.
            std::string_view value = line.substr(colon + 1);
            try {
                return parse_double(next_field(value));
            } catch (const std::runtime_error&) {
                return std::nullopt;
            }
        }
        return std::nullopt;
    }

    CpuTimes _read_cpu_times() {
        thread_local std::string buffer;
        std::string_view text = _stat.read(buffer);
        std::string_view line = next_line(text);
        // The summary line comes first, and the exact match keeps a single processor's "cpu0" from
        // passing for it.
        if (next_field(line) != "cpu") throw std::runtime_error("/proc/stat has no cpu line");
        // user nice system idle iowait irq softirq steal; guest time is
        // already counted in user and nice.
        std::uint64_t v[8] = {};
        int n = 0;
        for (; n < 8; ++n) {
            // Older kernels publish fewer columns, so the first missing one ends the loop and the
            // rest stay 0.
            const std::string_view field = next_field(line);
            if (field.empty() || !parse_u64(field, v[n])) break;
        }
        // The fourth column, idle, is the last one that the sum below cannot do without.
        if (n < 4) throw std::runtime_error("/proc/stat cpu line is short");
        CpuTimes t;
        for (int i = 0; i < n; ++i) t.total += v[i];
        // Waiting for input or output counts as idle. Columns 100 0 50 800 50 give a total of
        // 1000, idle 850 and busy 150.
        const std::uint64_t idle = v[3] + (n > 4 ? v[4] : 0);
        t.busy = t.total - idle;
        return t;
    }

    // File systems that need a device; "nodev" ones (proc, tmpfs, overlay,
    // cgroup...) hold no drive's data.
    void _load_block_fs_types() {
        _block_fs.clear();
        ProcFile filesystems("/proc/filesystems");
        // The set stays empty then, and disk_partitions lists nothing.
        if (!filesystems.is_open()) return;
        std::string buffer;
        std::string_view text = filesystems.read(buffer);
        while (!text.empty()) {
            std::string_view line = next_line(text);
            if (line.starts_with("nodev")) continue;
            const std::string_view name = next_field(line);
            if (!name.empty()) _block_fs.emplace(name);
        }
        // ZFS is marked "nodev" though its data lies on real drives, so the loop above skips it
        // and it is added by name.
        _block_fs.emplace("zfs");
    }

    std::vector<Partition> _read_partitions() {
        std::string buffer;
        std::string_view text = _mounts.read(buffer);
        std::vector<Partition> parts;
        while (!text.empty()) {
            std::string_view line = next_line(text);
            Partition p;
            // Each call takes the next column, so these four lines must keep the order of the
            // mount table: device, mount point, type, options.
            p.device = unescape_mount_field(next_field(line));
            p.mount_point = unescape_mount_field(next_field(line));
            p.fs_type = std::string(next_field(line));
            p.options = std::string(next_field(line));
            if (p.device.empty() || p.device == "none" || p.mount_point.empty()) continue;
            if (!_block_fs.contains(p.fs_type)) continue;
            parts.push_back(std::move(p));
        }
        return parts;
    }

    // The files and the clock flag are set up in the constructor and not changed afterwards, so
    // they are read without the lock.
    ProcFile _stat;
    ProcFile _meminfo;
    ProcFile _netdev;
    ProcFile _mounts;
    ProcFile _cpuinfo;
    std::vector<std::unique_ptr<OwnedFile>> _cpufreq;
    bool _cpuinfo_has_mhz = false;

    std::mutex _mutex;  // guards everything below
    CpuTimes _last_cpu;
    // Also the answer when the first call comes before the counters have moved since construction:
    // 0.
    double _last_percent = 0.0;
    std::set<std::string, std::less<>> _block_fs;
    std::vector<Partition> _partitions;
    bool _partitions_read = false;
};

}  // namespace

// Every standard exception from the constructor ends here, whether procfs is missing or a trial
// reading failed.
std::unique_ptr<SystemMetrics> make_system_metrics() {
    try {
        return std::make_unique<LinuxSystemMetrics>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::string host_name() {
    // The zeroed array and the byte held back keep the name terminated even if gethostname cuts a
    // long one short.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

}  // namespace lumetra::platform
