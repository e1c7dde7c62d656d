/*
 * Reads processor load and clock, memory, drives and network totals from Win32 calls, fresh on
 * each request. Only the processor load needs history: Windows reports running tick totals, so the
 * constructor takes a first sample and `cpu_percent` measures the step since the last accepted
 * one. Failed queries throw through `fail`, except the clock speed, which becomes an empty
 * optional. `make_system_metrics` turns a failed construction into a null pointer.
 */
#include "app/platform/system_metrics.h"

// GetIfTable2 and MIB_IF_ROW2 are declared only from the Vista API level on.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0601
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
// Order matters: a lean windows.h (without the old winsock.h) before
// winsock2, ws2ipdef before the IP helper.
#include "app/platform/win_text.h"

#include <winsock2.h>

#include <ws2ipdef.h>

#include <iphlpapi.h>
#include <netioapi.h>
#include <powrprof.h>

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace lumetra::platform {

namespace {

// The record CallNtPowerInformation(ProcessorInformation) fills per
// processor; documented but not declared by every SDK's headers.
struct ProcessorPowerInformation {
    ULONG Number;
    ULONG MaxMhz;
    ULONG CurrentMhz;
    ULONG MhzLimit;
    ULONG MaxIdleState;
    ULONG CurrentIdleState;
};

// Joins the two 32-bit halves into one count of 100 ns units, so that times can be subtracted:
// high 1 and low 5 give 4294967301.
std::uint64_t ticks(const FILETIME& ft) {
    return (std::uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string(what) + " failed with error " +
                             std::to_string(::GetLastError()));
}

struct CpuTimes {
    std::uint64_t busy = 0;
    std::uint64_t total = 0;
};

// With kernel 800 (600 of it idle) and user 200, total is 1000 and busy is 400.
CpuTimes read_cpu_times() {
    FILETIME idle{}, kernel{}, user{};
    if (!::GetSystemTimes(&idle, &kernel, &user)) fail("GetSystemTimes");
    // Kernel time includes the idle time.
    CpuTimes t;
    t.total = ticks(kernel) + ticks(user);
    t.busy = t.total - ticks(idle);
    return t;
}

// Keeps drive-access errors (no disc in a drive) from showing a message box.
class QuietDriveErrors {
public:
    // The mode belongs to the calling thread, so the guard must be destroyed on the thread that
    // created it. The destructor puts the earlier mode back, also when `fail` throws.
    QuietDriveErrors() { ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &_previous); }
    ~QuietDriveErrors() { ::SetThreadErrorMode(_previous, nullptr); }
    QuietDriveErrors(const QuietDriveErrors&) = delete;
    QuietDriveErrors& operator=(const QuietDriveErrors&) = delete;

private:
    DWORD _previous = 0;
};

class WindowsSystemMetrics final : public SystemMetrics {
public:
    WindowsSystemMetrics() : _last_cpu(read_cpu_times()) {
        SYSTEM_INFO info{};
        ::GetSystemInfo(&info);
        // At least 1, since `cpu_freq_mhz` sizes its buffer by this count and divides by it.
        _processors = info.dwNumberOfProcessors ? info.dwNumberOfProcessors : 1;
        // A trial call with its result dropped: if memory cannot be read, construction throws and
        // the factory returns null.
        virtual_memory();
    }

    // The load since the last accepted sample, over all processors. If total grew by 1000 ticks
    // and busy by 250, the result is 25.0.
    double cpu_percent() override {
        const CpuTimes now = read_cpu_times();
        std::lock_guard lock(_mutex);
        // The sample is taken before the lock, so another thread may already have stored a later
        // one. An older or equal sample repeats the last result, which avoids a zero divisor and
        // an unsigned wrap. Before the first measured step that result is 0.
        if (now.total <= _last_cpu.total) return _last_percent;
        // Busy is derived by subtracting idle and might step back; that counts as no load instead
        // of wrapping to a huge number.
        const double busy = now.busy >= _last_cpu.busy ? double(now.busy - _last_cpu.busy) : 0.0;
        double percent = busy / double(now.total - _last_cpu.total) * 100.0;
        percent = percent < 0.0 ? 0.0 : (percent > 100.0 ? 100.0 : percent);
        _last_cpu = now;
        _last_percent = percent;
        return percent;
    }

    std::optional<double> cpu_freq_mhz() override {
        std::vector<ProcessorPowerInformation> cpus(_processors);
        const auto bytes = static_cast<ULONG>(cpus.size() * sizeof(ProcessorPowerInformation));
        // The buffer must hold one record per processor. Any status other than 0 means failure,
        // reported as no value rather than an exception.
        if (::CallNtPowerInformation(ProcessorInformation, nullptr, 0, cpus.data(), bytes) != 0)
            return std::nullopt;
        double sum = 0.0;
        for (const auto& cpu : cpus) sum += cpu.CurrentMhz;
        // The plain mean over the processors: 3000 and 2000 MHz give 2500.
        return sum / double(cpus.size());
    }

    MemoryInfo virtual_memory() override {
        MEMORYSTATUSEX status{};
        // Windows checks this size field, so it must be set before the call.
        status.dwLength = sizeof status;
        if (!::GlobalMemoryStatusEx(&status)) fail("GlobalMemoryStatusEx");
        MemoryInfo info;
        info.total_bytes = status.ullTotalPhys;
        const std::uint64_t available =
            std::min<std::uint64_t>(status.ullAvailPhys, status.ullTotalPhys);
        // Available was capped at the total, so this cannot wrap below zero. With 16 GB in total
        // and 4 GB available, 12 GB are used, or 75 percent.
        info.used_bytes = info.total_bytes - available;
        info.percent =
            info.total_bytes ? double(info.used_bytes) / double(info.total_bytes) * 100.0 : 0.0;
        return info;
    }

    std::vector<Partition> disk_partitions() override {
        QuietDriveErrors quiet;
        wchar_t drives[512] = {};
        // The length passed leaves out the last element of the zeroed buffer. A result larger than
        // that is the size Windows would have needed, not a filled list.
        const DWORD len =
            ::GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives) - 1), drives);
        if (len == 0 || len >= std::size(drives)) fail("GetLogicalDriveStringsW");
        std::vector<Partition> parts;
        // The list is a run of null-terminated roots closed by an empty string. For `C:\` the step
        // is 3 characters plus the null, which lands on the next root or on the end.
        for (const wchar_t* root = drives; *root; root += wcslen(root) + 1) {
            const UINT type = ::GetDriveTypeW(root);
            std::string options;
            switch (type) {
                case DRIVE_FIXED:
                    options = "fixed";
                    break;
                case DRIVE_REMOVABLE:
                    options = "removable";
                    break;
                case DRIVE_CDROM:
                    options = "cdrom";
                    break;
                default:
                    // Continues the outer loop, so the drive is left out of the result.
                    continue;  // network shares, RAM disks, unknown
            }
            Partition p;
            p.device = utf8(root);
            p.mount_point = p.device;
            // Only fixed drives are asked for their file system: a removable or
            // optical drive may spin up or stall on the question.
            if (type == DRIVE_FIXED) {
                wchar_t fs_name[MAX_PATH + 1] = {};
                DWORD flags = 0;
                // When the query fails the drive is still listed, with an empty `fs_type` and
                // plain "fixed"; when it succeeds the options read "ro,fixed" or "rw,fixed".
                if (::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, &flags, fs_name,
                                            MAX_PATH + 1)) {
                    p.fs_type = utf8(fs_name);
                    options = ((flags & FILE_READ_ONLY_VOLUME) ? "ro," : "rw,") + options;
                }
            }
            p.options = options;
            parts.push_back(std::move(p));
        }
        return parts;
    }

    double disk_usage_percent(const std::string& mount_point) override {
        QuietDriveErrors quiet;
        ULARGE_INTEGER available{}, total{}, free{};
        if (!::GetDiskFreeSpaceExW(wide(mount_point).c_str(), &available, &total, &free))
            fail("GetDiskFreeSpaceExW");
        if (total.QuadPart == 0) return 0.0;
        // With disk quotas the total is the caller's share while `free` covers the whole volume
        // and can be larger. The cap then gives 0 used instead of a wrapped difference.
        const double used = double(total.QuadPart - std::min(free.QuadPart, total.QuadPart));
        return used / double(total.QuadPart) * 100.0;
    }

    NetCounters net_io_counters() override {
        // Windows allocates the table, and it has to be handed back with `FreeMibTable` once the
        // rows are summed.
        MIB_IF_TABLE2* table = nullptr;
        if (::GetIfTable2(&table) != NO_ERROR || !table) fail("GetIfTable2");
        NetCounters sum;
        for (ULONG i = 0; i < table->NumEntries; ++i) {
            const MIB_IF_ROW2& row = table->Table[i];
            // Filter drivers appear as extra rows that repeat the counters of
            // the adapter below them; counting them would double the rates.
            if (row.InterfaceAndOperStatusFlags.FilterInterface) continue;
            // These are running totals, so a rate needs the difference between two calls.
            sum.bytes_received += row.InOctets;
            sum.bytes_sent += row.OutOctets;
        }
        ::FreeMibTable(table);
        return sum;
    }

private:
    std::size_t _processors = 1;
    std::mutex _mutex;  // guards the processor baseline
    CpuTimes _last_cpu;
    double _last_percent = 0.0;
};

}  // namespace

std::unique_ptr<SystemMetrics> make_system_metrics() {
    try {
        return std::make_unique<WindowsSystemMetrics>();
    } catch (const std::exception&) {
        return nullptr;
    }
}

std::string host_name() {
    wchar_t name[256] = {};
    DWORD size = static_cast<DWORD>(std::size(name));
    // `size` goes in as the buffer's capacity and comes back as the name's length without the
    // null, which bounds the view below. Failure gives an empty string.
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
    return utf8(std::wstring_view(name, size));
}

}  // namespace lumetra::platform
