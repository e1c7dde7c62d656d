// What the hardware sensors cost a sample: each source on its own, and one
// local sample with the sources of a machine that has them all. The sysfs
// trees are built in a temporary folder as the tests build them; the kernel's
// own files cost more per read where a driver asks the hardware.
#include "app/core/metrics/metrics.h"
#include "app/platform/hwinfo_block.h"
#include "app/platform/sensor_nvml.h"
#include "app/platform/sensor_sysfs.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using lumetra::platform::SensorSources;

// An Intel desktop's processor files and an AMD card's, in one tree.
class SensorTree {
public:
    // Values are in the kernel's own hwmon units: 52000 is 52 degrees in thousandths, 1850000000
    // is 1850 MHz in hertz, and 95000000 is 95 W in millionths. The card's memory files are in
    // bytes, so 2 GiB of 8 GiB is in use.
    SensorTree() {
        std::string pattern = (fs::temp_directory_path() / "lumetra-bench-XXXXXX").string();
        // mkdtemp replaces the six X in place, so it needs the string's own writable buffer; the
        // unique name keeps simultaneous runs apart.
        if (mkdtemp(pattern.data())) _root = pattern;
        const std::map<std::string, std::string> files = {
            {"class/hwmon/hwmon0/name", "acpitz\n"},
            {"class/hwmon/hwmon0/temp1_input", "27800\n"},
            {"class/hwmon/hwmon1/name", "coretemp\n"},
            {"class/hwmon/hwmon1/temp1_label", "Package id 0\n"},
            {"class/hwmon/hwmon1/temp1_input", "52000\n"},
            {"class/hwmon/hwmon2/name", "nct6798\n"},
            {"class/hwmon/hwmon2/fan2_label", "CPU Fan\n"},
            {"class/hwmon/hwmon2/fan2_input", "1450\n"},
            {"class/drm/card1/device/vendor", "0x1002\n"},
            {"class/drm/card1/device/gpu_busy_percent", "37\n"},
            {"class/drm/card1/device/mem_info_vram_used", "2147483648\n"},
            {"class/drm/card1/device/mem_info_vram_total", "8589934592\n"},
            {"class/drm/card1/device/hwmon/hwmon3/temp1_label", "edge\n"},
            {"class/drm/card1/device/hwmon/hwmon3/temp1_input", "48000\n"},
            {"class/drm/card1/device/hwmon/hwmon3/freq1_input", "1850000000\n"},
            {"class/drm/card1/device/hwmon/hwmon3/fan1_input", "1100\n"},
            {"class/drm/card1/device/hwmon/hwmon3/power1_average", "95000000\n"},
        };
        for (const auto& [relative, text] : files) {
            // An ofstream does not create folders, and a folder that already exists is no error
            // here, so files may share one. The temporary stream closes at the end of its
            // statement, which puts the text on disk before a probe looks for it.
            fs::create_directories((_root / relative).parent_path());
            std::ofstream(_root / relative) << text;
        }
    }
    ~SensorTree() {
        // The error_code form reports failure without throwing, as an exception leaving a
        // destructor would end the program.
        std::error_code ignored;
        fs::remove_all(_root, ignored);
    }
    // A copy would share the folder, and the first of the two destroyed would delete it under the
    // other.
    SensorTree(const SensorTree&) = delete;
    SensorTree& operator=(const SensorTree&) = delete;
    const fs::path& root() const { return _root; }

private:
    fs::path _root;
};

// The stand-in NVML the tests build, when this build has it.
std::string nvml_standin() {
#ifdef LUMETRA_NVML_STANDIN
    return LUMETRA_NVML_STANDIN;
#else
    return {};
#endif
}

// Times read_sensors alone, since the caller has already built and probed the sources. A probe
// that found nothing arrives through one() as a list holding a null pointer, so the first element
// is tested as well as the size.
void read_source(benchmark::State& state, SensorSources sources) {
    if (sources.empty() || !sources.front()) {
        state.SkipWithError("the source found nothing to read");
        return;
    }
    for (auto _ : state) {
        auto readings = lumetra::platform::read_sensors(sources);
        benchmark::DoNotOptimize(readings);
    }
}

// The pointer is move-only, so it cannot come from a braced list and is pushed instead. A null
// pointer is kept as an element.
SensorSources one(std::unique_ptr<lumetra::platform::SensorSource> source) {
    SensorSources sources;
    sources.push_back(std::move(source));
    return sources;
}

void sensors_sysfs_processor(benchmark::State& state) {
    // Declared as a local so that the files outlast the timed loop, which runs inside read_source.
    const SensorTree tree;
    read_source(state, one(lumetra::platform::probe_sysfs_processor(tree.root())));
}

void sensors_sysfs_card(benchmark::State& state) {
    const SensorTree tree;
    read_source(state, one(lumetra::platform::probe_sysfs_card(tree.root())));
}

void sensors_nvml(benchmark::State& state) {
    read_source(state, one(lumetra::platform::probe_nvml({nvml_standin()})));
}

// HWiNFO's block as a desktop's HWiNFO fills it (about 250 readings): what
// the source does with the copy of the block on every sample.
void sensors_hwinfo_parse(benchmark::State& state) {
    using namespace lumetra::platform::hwinfo;
    // Header, sensor entries and readings lie back to back, so the readings start at HEADER_BYTES
    // + 12 * SENSOR_BYTES. The zero fill also ends each text copied in below, as only the
    // characters are copied.
    const std::size_t sensors = 12;
    const std::size_t readings = 250;
    const std::size_t sensors_at = HEADER_BYTES;
    const std::size_t readings_at = sensors_at + sensors * SENSOR_BYTES;
    std::string bytes(readings_at + readings * READING_BYTES, '\0');
    const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(&bytes[at], &v, 4); };
    put32(0, SIGNATURE_LIVE);
    // The same value is stamped into the block and handed to the parser on each pass, so the two
    // agree however long the benchmark runs.
    const std::int64_t now = std::time(nullptr);
    std::memcpy(&bytes[12], &now, 8);
    const std::uint32_t header[] = {std::uint32_t(sensors_at),    std::uint32_t(SENSOR_BYTES),
                                    std::uint32_t(sensors),       std::uint32_t(readings_at),
                                    std::uint32_t(READING_BYTES), std::uint32_t(readings)};
    // The 8-byte time at 12 ends where these six 4-byte fields begin; they fill bytes 20 to 43.
    std::memcpy(&bytes[20], header, sizeof header);
    // The lengths 14 and 6 are those of the two names and must change with them. Entry 5 is the
    // card, which the readings below refer to by that index.
    for (std::size_t i = 0; i < sensors; ++i)
        std::memcpy(&bytes[sensors_at + i * SENSOR_BYTES + 8], i == 5 ? "GPU [#0]: Card" : "Sensor",
                    i == 5 ? 14 : 6);
    // labels and kinds are paired by index; the last two belong to the card.
    const char* labels[] = {"Core Max", "CPU Package", "CPU", "GPU Temperature", "GPU Core Load"};
    const Kind kinds[] = {Kind::temperature, Kind::temperature, Kind::fan, Kind::temperature,
                          Kind::usage};
    for (std::size_t i = 0; i < readings; ++i) {
        const std::size_t at = readings_at + i * READING_BYTES;
        // With 250 readings k is i / 50, so the wanted ones fall at i = 0, 50, 100, 150 and 200
        // with k = 0 to 4. At i = 150, k is 3: "GPU Temperature", assigned to sensor 5. At i = 151
        // k is still 3, but the entry is a "Vcore" voltage.
        const std::size_t k = i * 5 / readings;  // the wanted ones spread through the block
        put32(at, static_cast<std::uint32_t>(i % 50 == 0 ? kinds[k] : Kind::voltage));
        put32(at + 4, static_cast<std::uint32_t>(k >= 3 ? 5 : i % sensors));
        const char* label = i % 50 == 0 ? labels[k] : "Vcore";
        std::memcpy(&bytes[at + 12], label, std::strlen(label));
        const double value = 40.0;
        std::memcpy(&bytes[at + READING_VALUE_OFFSET], &value, 8);
    }
    for (auto _ : state) {
        // Made anew on each pass, so nothing offered in the previous one is still there.
        lumetra::platform::SensorReadings r;
        const auto parsed = lumetra::platform::parse_hwinfo_block(bytes, now);
        if (parsed) lumetra::platform::offer_hwinfo_readings(*parsed, r);
        benchmark::DoNotOptimize(r);
    }
}

// One local sample as the stream worker takes it: the system's counters,
// then the processor's sensors from sysfs and the card from NVML or from
// amdgpu's files; nvidia-smi is never asked.
void metrics_sample_with_sensors(benchmark::State& state, bool nvml) {
    const SensorTree tree;
    const fs::path root = tree.root();
    // Tested before PATH is changed, so this return leaves the environment as it was.
    if (nvml && nvml_standin().empty()) {
        state.SkipWithError("no stand-in NVML in this build");
        return;
    }
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "", 1);
    // The lambda holds its own copy of root, so it does not depend on when the collector calls it.
    // The card's sysfs source is listed in both variants, after NVML when that is used.
    lumetra::LocalCollector collector(lumetra::platform::make_system_metrics(), [root, nvml] {
        SensorSources sources;
        sources.push_back(lumetra::platform::probe_sysfs_processor(root));
        if (nvml) sources.push_back(lumetra::platform::probe_nvml({nvml_standin()}));
        sources.push_back(lumetra::platform::probe_sysfs_card(root));
        return sources;
    });
    if (!collector.facility()) {
        state.SkipWithError("this system offers no metrics facility");
        return;
    }
    // One untimed sample keeps first-call work out of the figure. It and settle_nvidia run while
    // PATH is still empty; PATH is put back before timing begins, as later benchmarks share this
    // process.
    collector.sample();
    collector.settle_nvidia();
    setenv("PATH", path.c_str(), 1);
    for (auto _ : state) {
        lumetra::SysSnapshot s = collector.sample();
        benchmark::DoNotOptimize(s);
    }
    // Asked after the loop, so the label in the report names the sources live at the end of the
    // run. The separator is left out before the first name: two names a and b give "a+b".
    const auto sources = collector.live_sources();
    std::string label;
    for (const auto& s : sources) label += (label.empty() ? "" : "+") + s;
    state.SetLabel(label);
}

// Initialising this constant runs the lambda before main, so the benchmarks are known by the time
// main runs them. Real time is used so that waiting on file reads counts too.
const bool registered = [] {
    benchmark::RegisterBenchmark("sensors/sysfs_processor", sensors_sysfs_processor)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("sensors/sysfs_amd_card", sensors_sysfs_card)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("sensors/nvml_standin", sensors_nvml)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("sensors/hwinfo_block_250_readings", sensors_hwinfo_parse)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    // The trailing true or false is passed on as the nvml argument.
    benchmark::RegisterBenchmark("metrics_sample/local_sysfs_nvml", metrics_sample_with_sensors,
                                 true)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("metrics_sample/local_sysfs_amd", metrics_sample_with_sensors,
                                 false)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    return true;
}();

}  // namespace
