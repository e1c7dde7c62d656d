// The hardware sensor sources: sysfs trees of real machines built by the
// test, NVML through stand-in libraries, and the readings' merge rules.
#include "app/platform/sensors.h"
#include "app/platform/sensor_nvml.h"
#include "app/platform/sensor_sysfs.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using platform::Quantity;

// Contents that are not text: what a tree holds in a file's place.
const std::string FIFO = "<fifo>";
// A folder can be opened for reading on Linux, but the read itself then fails.
const std::string FOLDER = "<folder>";
// A file whose read fails with EIO, as a driver's attribute fails with
// EINVAL or EIO when the hardware has no such reading.
const std::string READ_ERROR = "<read error>";

using Tree = std::map<std::string, std::string>;

// Creates each entry below root, with its parent folders first. Contents equal to one of the three
// markers make a special entry; anything else is written as the file's text.
void build(const fs::path& root, const Tree& tree) {
    for (const auto& [relative, contents] : tree) {
        const fs::path path = root / relative;
        fs::create_directories(path.parent_path());
        if (contents == FIFO) {
            // A plain open of a FIFO for reading waits until someone opens it for writing, which
            // nobody does here. Code that opened it that way would hang the test instead of
            // finding no reading.
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        } else if (contents == FOLDER) {
            fs::create_directories(path);
        } else if (contents == READ_ERROR) {
            // The file opens, but reading starts at address 0, which is not mapped, so the read
            // fails with EIO.
            fs::create_symlink("/proc/self/mem", path);
        } else {
            std::ofstream(path) << contents;
        }
    }
}

using Expected = std::map<Quantity, double>;

// One machine as the sensor code would find it: the files, the values they must give and the names
// credited for them.
struct SysfsCase {
    const char* machine;
    // Keys are paths below the sysfs root, so "class/hwmon/..." stands for /sys/class/hwmon.
    // Values mostly end in a newline, as the kernel's attributes do.
    Tree tree;
    // In the program's units, not those of sysfs: 52000 millidegrees are 52.0 degrees, 1850000000
    // Hz are 1850 MHz, 95000000 microwatts are 95 W and 2147483648 bytes are 2048 MB. A quantity
    // left out here must have no reading at all.
    Expected values;
    // In the order of the sources, and only those that gave a value.
    std::vector<std::string> sources;
};

// The trees hold tempting wrong choices beside the right one. The package's 52 degrees win over a
// core's 61 and a zone's 53; Tctl's 65.5 over Tdie's 55.5 and Tccd1's 70; the card's edge figure
// over its junction, although the junction is listed first. Only a fan labelled for the processor
// counts, so unlabelled ones give nothing. In the last tree every file but one is unusable, and
// that one must still come through: 4294967296 bytes are 4096 MB.
const SysfsCase SYSFS_CASES[] = {
    {"Intel desktop: ACPI zone, hotter core and unlabelled Super-I/O fans as decoys",
     {
         {"class/hwmon/hwmon0/name", "acpitz\n"},
         {"class/hwmon/hwmon0/temp1_input", "27800\n"},
         {"class/hwmon/hwmon1/name", "coretemp\n"},
         {"class/hwmon/hwmon1/temp1_label", "Package id 0\n"},
         {"class/hwmon/hwmon1/temp1_input", "52000\n"},
         {"class/hwmon/hwmon1/temp2_label", "Core 0\n"},
         {"class/hwmon/hwmon1/temp2_input", "61000\n"},
         {"class/hwmon/hwmon2/name", "nct6775\n"},
         {"class/hwmon/hwmon2/fan1_input", "1200\n"},
         {"class/hwmon/hwmon2/fan2_input", "800\n"},
         {"class/thermal/thermal_zone0/type", "acpitz\n"},
         {"class/thermal/thermal_zone0/temp", "27800\n"},
         {"class/thermal/thermal_zone1/type", "x86_pkg_temp\n"},
         {"class/thermal/thermal_zone1/temp", "53000\n"},
         {"class/drm/card0/device/vendor", "0x8086\n"},
         {"class/drm/card0/gt_cur_freq_mhz", "350\n"},
         {"class/drm/card0-DP-1/status", "connected\n"},
     },
     {{Quantity::cpu_temp, 52.0}, {Quantity::gpu_clock, 350.0}},
     {"coretemp", "i915"}},
    {"AMD processor and card beside an NVMe drive's sensor",
     {
         {"class/hwmon/hwmon0/name", "nvme\n"},
         {"class/hwmon/hwmon0/temp1_label", "Composite\n"},
         {"class/hwmon/hwmon0/temp1_input", "38850\n"},
         {"class/hwmon/hwmon1/name", "k10temp\n"},
         {"class/hwmon/hwmon1/temp1_label", "Tctl\n"},
         {"class/hwmon/hwmon1/temp1_input", "65500\n"},
         {"class/hwmon/hwmon1/temp2_label", "Tdie\n"},
         {"class/hwmon/hwmon1/temp2_input", "55500\n"},
         {"class/hwmon/hwmon1/temp3_label", "Tccd1\n"},
         {"class/hwmon/hwmon1/temp3_input", "70000\n"},
         {"class/thermal/thermal_zone0/type", "nvme\n"},
         {"class/thermal/thermal_zone0/temp", "38850\n"},
         {"class/drm/card1/device/vendor", "0x1002\n"},
         {"class/drm/card1/device/gpu_busy_percent", "37\n"},
         {"class/drm/card1/device/mem_info_vram_used", "2147483648\n"},
         {"class/drm/card1/device/mem_info_vram_total", "8589934592\n"},
         {"class/drm/card1/device/hwmon/hwmon2/name", "amdgpu\n"},
         {"class/drm/card1/device/hwmon/hwmon2/temp2_label", "junction\n"},
         {"class/drm/card1/device/hwmon/hwmon2/temp2_input", "55000\n"},
         {"class/drm/card1/device/hwmon/hwmon2/temp1_label", "edge\n"},
         {"class/drm/card1/device/hwmon/hwmon2/temp1_input", "48000\n"},
         {"class/drm/card1/device/hwmon/hwmon2/freq1_input", "1850000000\n"},
         {"class/drm/card1/device/hwmon/hwmon2/fan1_input", "1100\n"},
         {"class/drm/card1/device/hwmon/hwmon2/power1_average", "95000000\n"},
     },
     {{Quantity::cpu_temp, 65.5},
      {Quantity::gpu_usage, 37.0},
      {Quantity::gpu_temp, 48.0},
      {Quantity::gpu_clock, 1850.0},
      {Quantity::gpu_fan, 1100.0},
      {Quantity::gpu_power_w, 95.0},
      {Quantity::gpu_mem_used_mb, 2048.0},
      {Quantity::gpu_mem_total_mb, 8192.0}},
     {"k10temp", "amdgpu"}},
    {"zenpower without Tctl gives Tdie",
     {
         {"class/hwmon/hwmon0/name", "zenpower\n"},
         {"class/hwmon/hwmon0/temp1_label", "Tccd1\n"},
         {"class/hwmon/hwmon0/temp1_input", "71000\n"},
         {"class/hwmon/hwmon0/temp2_label", "Tdie\n"},
         {"class/hwmon/hwmon0/temp2_input", "58250\n"},
     },
     {{Quantity::cpu_temp, 58.25}},
     {"zenpower"}},
    {"a fan labelled as the processor's, after an optional fan and a pump",
     {
         {"class/hwmon/hwmon3/name", "it8688\n"},
         {"class/hwmon/hwmon3/fan1_label", "CPU_OPT\n"},
         {"class/hwmon/hwmon3/fan1_input", "900\n"},
         {"class/hwmon/hwmon3/fan2_label", "CPU Pump\n"},
         {"class/hwmon/hwmon3/fan2_input", "2400\n"},
         {"class/hwmon/hwmon3/fan3_label", "CPU Fan\n"},
         {"class/hwmon/hwmon3/fan3_input", "1450\n"},
     },
     {{Quantity::cpu_fan, 1450.0}},
     {"it8688"}},
    {"ARM board with only a thermal zone",
     {
         {"class/thermal/thermal_zone0/type", "gpu-thermal\n"},
         {"class/thermal/thermal_zone0/temp", "44000\n"},
         {"class/thermal/thermal_zone1/type", "cpu-thermal\n"},
         {"class/thermal/thermal_zone1/temp", "47236\n"},
     },
     {{Quantity::cpu_temp, 47.236}},
     {"thermal_zone:cpu-thermal"}},
    {"a machine with nothing", {{"class/hwmon/.keep", ""}}, {}, {}},
    {"unreadable, empty, dead and non-numeric files are not available, never 0",
     {
         {"class/hwmon/hwmon0/name", "coretemp\n"},
         {"class/hwmon/hwmon0/temp1_label", "Package id 0\n"},
         {"class/hwmon/hwmon0/temp1_input", FIFO},
         {"class/hwmon/hwmon1/name", "nct6798\n"},
         {"class/hwmon/hwmon1/fan2_label", "CPU Fan\n"},
         {"class/hwmon/hwmon1/fan2_input", ""},
         {"class/drm/card0/device/vendor", "0x1002\n"},
         {"class/drm/card0/device/gpu_busy_percent", FOLDER},
         {"class/drm/card0/device/mem_info_vram_used", "12 MB\n"},
         {"class/drm/card0/device/mem_info_vram_total", "4294967296\n"},
         {"class/drm/card0/device/hwmon/hwmon1/temp1_label", "edge\n"},
         {"class/drm/card0/device/hwmon/hwmon1/temp1_input", "-263000\n"},
         {"class/drm/card0/device/hwmon/hwmon1/freq1_input", "N/A\n"},
         {"class/drm/card0/device/hwmon/hwmon1/fan1_input", READ_ERROR},
         {"class/drm/card0/device/hwmon/hwmon1/power1_input", "nan\n"},
     },
     {{Quantity::gpu_mem_total_mb, 4096.0}},
     {"amdgpu"}},
};

// The processor is asked before the card, which fixes the order of the credited names, for example
// k10temp and then amdgpu. A probe that finds nothing returns null, and the checks keep null
// entries out of the list.
platform::SensorSources probe_sysfs(const fs::path& root) {
    platform::SensorSources sources;
    if (auto processor = platform::probe_sysfs_processor(root))
        sources.push_back(std::move(processor));
    if (auto card = platform::probe_sysfs_card(root)) sources.push_back(std::move(card));
    return sources;
}

void expect_readings(const platform::SensorReadings& r, const Expected& expected) {
    // Looks at every quantity, so a value read from a decoy fails the test even if all expected
    // ones are right.
    for (std::size_t i = 0; i < platform::QUANTITY_COUNT; ++i) {
        const auto q = static_cast<Quantity>(i);
        const auto it = expected.find(q);
        if (it == expected.end()) {
            EXPECT_FALSE(r.has(q)) << "quantity " << i << " read " << r.get(q).value_or(0);
        } else {
            // ASSERT and not EXPECT, because the next line dereferences the optional. It leaves
            // only this function; the calling test goes on.
            ASSERT_TRUE(r.has(q)) << "quantity " << i;
            EXPECT_DOUBLE_EQ(*r.get(q), it->second) << "quantity " << i;
        }
    }
}

TEST(SysfsSensors, MachinesTreesGiveTheirMeasuredValuesAndNothingElse) {
    for (const auto& c : SYSFS_CASES) {
        SCOPED_TRACE(c.machine);
        // Each machine gets a folder of its own, since files left from the tree before would look
        // like further sensors.
        test::TempDir root;
        build(root.path(), c.tree);
        const auto sources = probe_sysfs(root.path());
        const auto readings = platform::read_sensors(sources);
        expect_readings(readings, c.values);
        EXPECT_EQ(readings.sources, c.sources);
        // Nothing in these trees gives the card's name, so it has to stay empty rather than be
        // made up from the vendor number.
        EXPECT_EQ(readings.gpu_name, "");
    }
}

// Probing picks the files; every sample reads them again, and the first one
// gives the value as read.
TEST(SysfsSensors, EverySampleReadsTheFilesAgain) {
    test::TempDir root;
    build(root.path(), {{"class/hwmon/hwmon0/name", "coretemp\n"},
                        {"class/hwmon/hwmon0/temp1_label", "Package id 0\n"},
                        {"class/hwmon/hwmon0/temp1_input", "41000\n"}});
    // The sources are probed once and used for all three samples, so a changed result can only
    // come from reading again.
    const auto sources = probe_sysfs(root.path());
    EXPECT_EQ(platform::read_sensors(sources).get(Quantity::cpu_temp), 41.0);
    const fs::path input = root.path() / "class/hwmon/hwmon0/temp1_input";
    // Writes to the same path, so the file chosen by the probe remains the right one. The unnamed
    // stream is closed at the end of the statement, which puts the text in place before the next
    // sample.
    std::ofstream(input) << "87500\n";
    EXPECT_EQ(platform::read_sensors(sources).get(Quantity::cpu_temp), 87.5);
    // With the file gone the quantity has no reading; the 87.5 from the sample before must not
    // live on.
    fs::remove(input);
    EXPECT_FALSE(platform::read_sensors(sources).has(Quantity::cpu_temp));
}

// A source that has read one card: later sources leave the card alone, so
// that an Intel processor's graphics clock never joins an NVIDIA card's
// figures; the processor's quantities still come from whoever has them.
TEST(SensorReadings, FirstSourceWinsEachQuantityAndOneCardTheCard) {
    // A source with set values that follows the same steps as a real one: offer everything, then
    // take credit if something was accepted.
    struct Fixed final : platform::SensorSource {
        Fixed(std::string n, Expected v) : name(std::move(n)), values(std::move(v)) {}
        void read(platform::SensorReadings& into) override {
            bool gave = false;
            // |= always evaluates its right side, so every value is offered. With || the loop
            // would stop offering after the first one accepted.
            for (const auto& [q, value] : values) gave |= into.offer(q, value);
            // A source whose offers were all refused is not named, so the list shows where the
            // figures really came from.
            if (gave) into.credit(name);
        }
        std::string name;
        Expected values;
    };
    test::TempDir root;
    // On its own this tree would give a graphics clock of 1100 MHz, so the clock's absence below
    // is due to the merge rule.
    build(root.path(), {{"class/drm/card0/device/vendor", "0x8086\n"},
                        {"class/drm/card0/gt_cur_freq_mhz", "1100\n"}});
    platform::SensorSources sources;
    sources.push_back(std::make_unique<Fixed>("first", Expected{{Quantity::cpu_temp, 50.0}}));
    // Its 99 degrees come too late, as "first" has already given 50. Its usage of 20 percent is
    // accepted, and from then on the card belongs to this source.
    sources.push_back(std::make_unique<Fixed>(
        "card", Expected{{Quantity::cpu_temp, 99.0}, {Quantity::gpu_usage, 20.0}}));
    // Comes last and finds the card taken: the clock is refused although no source has given one,
    // and i915 is not credited.
    sources.push_back(platform::probe_sysfs_card(root.path()));
    const auto readings = platform::read_sensors(sources);
    expect_readings(readings, {{Quantity::cpu_temp, 50.0}, {Quantity::gpu_usage, 20.0}});
    EXPECT_EQ(readings.sources, (std::vector<std::string>{"first", "card"}));
}

TEST(SensorReadings, ImplausibleFiguresAreNoReadings) {
    struct Case {
        Quantity q;
        double value;
        bool taken;
    };
    // Zero is judged by quantity: a fan at 0 is a stopped fan and counts, while a card with 0 MB
    // of memory in total is no reading.
    const Case cases[] = {
        {Quantity::cpu_temp, -263.0, false},      {Quantity::cpu_temp, 255.0, false},
        {Quantity::cpu_temp, 0.5, true},          {Quantity::gpu_usage, 101.0, false},
        {Quantity::cpu_fan, 0.0, true},           {Quantity::cpu_fan, 65535.0, false},
        {Quantity::gpu_mem_total_mb, 0.0, false},
    };
    for (const auto& c : cases) {
        // A new object for each case, because a quantity that already has a value would refuse the
        // next offer whatever its figure.
        platform::SensorReadings r;
        EXPECT_EQ(r.offer(c.q, c.value), c.taken) << static_cast<int>(c.q) << " " << c.value;
        EXPECT_EQ(r.has(c.q), c.taken);
    }
}

// The libraries are tried in the order given, and found tells whether one of them must lead to a
// source.
struct NvmlCase {
    const char* what;
    std::vector<std::string> libraries;
    bool found;
};

// The stand-ins are built by the tests' CMake file: one that reports a card
// (whose fan answers "not supported"), one whose nvmlInit_v2 fails.
TEST(NvmlSensors, StandInLibraries) {
    // The failures come at different stages: a missing file cannot be loaded, libm loads but lacks
    // the functions looked up, and the failing build has them all but refuses to initialise. A
    // failed load must not end the search, as the second case shows.
    const NvmlCase cases[] = {
        {"working library", {LUMETRA_NVML_STANDIN}, true},
        {"missing file, then a working one",
         {"/nonexistent/libnvidia-ml.so.1", LUMETRA_NVML_STANDIN},
         true},
        {"init fails", {LUMETRA_NVML_STANDIN_INIT_FAILS}, false},
        {"a library without NVML's entry points", {"libm.so.6"}, false},
        {"nothing to load", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = platform::probe_nvml(c.libraries);
        // Checked before the null test below, so that a source missing where one is expected fails
        // here instead of being skipped.
        ASSERT_EQ(source != nullptr, c.found);
        if (!source) continue;
        EXPECT_TRUE(source->reads_nvidia());
        platform::SensorReadings r;
        source->read(r);
        // There is no gpu_fan here: the one query answered with "not supported" costs that
        // quantity alone, and the others are still read.
        expect_readings(r, {{Quantity::gpu_usage, 37.0},
                            {Quantity::gpu_temp, 61.0},
                            {Quantity::gpu_clock, 1710.0},
                            {Quantity::gpu_power_w, 115.25},
                            {Quantity::gpu_mem_used_mb, 3072.0},
                            {Quantity::gpu_mem_total_mb, 12288.0}});
        EXPECT_EQ(r.gpu_name, "Stand-in GeForce 4070");
        EXPECT_EQ(r.sources, std::vector<std::string>{"NVML"});
    }
}

}  // namespace
}  // namespace lumetra
