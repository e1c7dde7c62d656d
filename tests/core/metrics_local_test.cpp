// The local collector: the facility's readings turned into a record, the
// synthetic "mock" mode, and nvidia-smi through a stand-in script that the
// tests put first on PATH.
#include "app/core/metrics/metrics.h"
#include "app/platform/system_metrics.h"
#include "fake_clock.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <thread>

namespace lumetra {
namespace {

using Disks = std::vector<std::pair<std::string, double>>;

using test::ScopedEnv;

// What the fake facility answers; the test keeps it and changes it between
// samples.
struct FacilityState {
    double cpu = 20.0;
    // Counts the processor readings, so a test can tell one taken during construction from one
    // taken by a later sample().
    int cpu_calls = 0;
    bool cpu_fails = false;
    std::optional<double> freq_mhz = 3400.0;
    // Total bytes, used bytes and percent: 16 GiB and 6 GiB, which is 37.5 %. The record turns
    // them into 16.0 GB and 6 * 1024 = 6144 MB.
    platform::MemoryInfo memory{16ull << 30, 6ull << 30, 37.5};
    std::vector<platform::Partition> partitions{{"/dev/sda1", "/", "ext4", "rw"}};
    // Percent used by mount point. A mount point left out of this map makes disk_usage_percent()
    // throw, which is how a test makes a drive unreadable.
    std::map<std::string, double> usage{{"/", 40.0}};
    // Mount points in the order they were asked for, including those whose reading then failed.
    std::vector<std::string> usage_asked;
    platform::NetCounters net;
};

// The collector owns its facility through a unique_ptr, so the answers live in a shared
// FacilityState: the test holds a second pointer to it and can change a value between two samples
// or look at the call records afterwards.
class FakeFacility final : public platform::SystemMetrics {
public:
    explicit FakeFacility(std::shared_ptr<FacilityState> state) : _s(std::move(state)) {}
    double cpu_percent() override {
        ++_s->cpu_calls;
        if (_s->cpu_fails) throw std::runtime_error("no processor counters");
        return _s->cpu;
    }
    std::optional<double> cpu_freq_mhz() override { return _s->freq_mhz; }
    platform::MemoryInfo virtual_memory() override { return _s->memory; }
    std::vector<platform::Partition> disk_partitions() override { return _s->partitions; }
    double disk_usage_percent(const std::string& mount_point) override {
        // Recorded before the lookup, so an attempt that throws shows up as well. The partition
        // tests need this to see that "F:\\" was tried twice.
        _s->usage_asked.push_back(mount_point);
        const auto it = _s->usage.find(mount_point);
        if (it == _s->usage.end()) throw std::runtime_error("drive not ready");
        return it->second;
    }
    platform::NetCounters net_io_counters() override { return _s->net; }

private:
    std::shared_ptr<FacilityState> _s;
};

// A folder that is the whole of PATH for the test: empty, so no nvidia-smi
// is found, until a test puts a stand-in there.
class ToolFolder {
public:
    // Takes the path from dir, so dir has to be constructed by then. Members are initialised in
    // declaration order, which is why dir stands above _path_guard in the class.
    ToolFolder() : _path_guard("PATH", dir.path().toStdString()) {}

    std::string file(const char* name) const { return dir.filePath(name).toStdString(); }

    // A stand-in nvidia-smi. It logs its arguments to "runs", answers -L with
    // the status in "probe_status" (or hangs when "probe_hangs" exists), and
    // a query with the text in "reply" and the status in "status" (or hangs
    // when "query_hangs" exists). A hanging run leaves its pid in "pid".
    void install_nvidia_smi() const {
        const std::string d = dir.path().toStdString();
        // With PATH cut down to this folder the script names cat, mv and sleep by full path. The
        // pid is written to pid.tmp and then renamed, so a test that sees "pid" finds the whole
        // number in it. exec keeps the shell's pid for the sleep, so that number belongs to the
        // process that hangs. A missing status file makes cat fail, and the echo then supplies 0.
        const std::string script =
            "#!/bin/sh\n"
            "d='" +
            d +
            "'\n"
            "echo \"$*\" >> \"$d/runs\"\n"
            "if [ \"$1\" = \"-L\" ]; then\n"
            "  if [ -f \"$d/probe_hangs\" ]; then echo $$ > \"$d/pid.tmp\";"
            " /bin/mv \"$d/pid.tmp\" \"$d/pid\"; exec /bin/sleep 30; fi\n"
            "  echo 'GPU 0: Stand-in (UUID: GPU-0)'\n"
            "  exit $(/bin/cat \"$d/probe_status\" 2>/dev/null || echo 0)\n"
            "fi\n"
            "if [ -f \"$d/query_hangs\" ]; then echo $$ > \"$d/pid.tmp\";"
            " /bin/mv \"$d/pid.tmp\" \"$d/pid\"; exec /bin/sleep 30; fi\n"
            "/bin/cat \"$d/reply\" 2>/dev/null\n"
            "exit $(/bin/cat \"$d/status\" 2>/dev/null || echo 0)\n";
        write("nvidia-smi", script);
        // A newly written file has no execute bit, and without one the script could not be
        // started.
        std::filesystem::permissions(file("nvidia-smi"), std::filesystem::perms::owner_all);
    }

    // Replaces the whole file, so a reply or status can be changed between two runs. ASSERT_TRUE
    // needs a void function and leaves only this one: after a failed open the test is marked
    // failed but carries on.
    void write(const char* name, const std::string& text) const {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }

    std::vector<std::string> runs() const {
        QFile f(dir.filePath("runs"));
        std::vector<std::string> lines;
        if (!f.open(QIODevice::ReadOnly)) return lines;
        for (const QByteArray& line : f.readAll().split('\n'))
            if (!line.isEmpty()) lines.push_back(line.toStdString());
        return lines;
    }

    QTemporaryDir dir;

private:
    ScopedEnv _path_guard;
};

// The line the script logs for a query: "$*" joins the two arguments with one space.
const std::string QUERY_ARGS =
    std::string(LocalCollector::NVIDIA_QUERY) + " " + LocalCollector::NVIDIA_FORMAT;

// The tests' machines have no hardware sensors unless a test gives some:
// the real machine's would change the figures.
platform::SensorSources no_sensors() {
    return {};
}

// Builds a collector over a fake facility. Pass a copy of the state pointer to keep access to it.
// Tests that don't give a probe get one without sources.
std::unique_ptr<LocalCollector> local_collector(std::shared_ptr<FacilityState> state,
                                                LocalCollector::SensorProbe sensors = no_sensors) {
    return std::make_unique<LocalCollector>(std::make_unique<FakeFacility>(std::move(state)),
                                            std::move(sensors));
}

// A sensor source with fixed figures.
class FixedSource final : public platform::SensorSource {
public:
    // The nvidia flag is what reads_nvidia() answers; a source that sets it keeps the collector
    // from starting nvidia-smi.
    FixedSource(std::string name, std::map<platform::Quantity, double> values, bool nvidia = false,
                std::string gpu_name = "")
        : _name(std::move(name)),
          _values(std::move(values)),
          _nvidia(nvidia),
          _gpu_name(std::move(gpu_name)) {}
    void read(platform::SensorReadings& into) override {
        bool gave = false;
        // |= does not short-circuit, so each value is offered even after an earlier one was taken.
        // The source is credited if at least one offer returned true, and its card name is used
        // only while no other source has set one.
        for (const auto& [q, value] : _values) gave |= into.offer(q, value);
        if (gave) into.credit(_name);
        if (gave && into.gpu_name.empty()) into.gpu_name = _gpu_name;
    }
    bool reads_nvidia() const override { return _nvidia; }

private:
    std::string _name;
    std::map<platform::Quantity, double> _values;
    bool _nvidia;
    std::string _gpu_name;
};

// The first sample starts nvidia-smi's thread, which probes the tool.
void start(LocalCollector& collector) {
    // Settling waits for the probe's outcome, so has_nvidia() can be asked right after this. No
    // query has run yet: the log holds just "-L".
    collector.sample();
    collector.settle_nvidia();
}

// Started, and one query run: the next sample has the tool's reading.
void warm_up(LocalCollector& collector) {
    // It takes three samples to see a reading: the first starts the probe, the second asks for a
    // query but returns without its result, and the third, made by the caller, shows it. Each
    // settle lets the thread finish before the next step.
    start(collector);
    collector.sample();
    collector.settle_nvidia();
}

// A null facility selects the mock mode. The empty ToolFolder keeps a real nvidia-smi on the test
// machine from replacing the synthetic graphics values.
TEST(LocalCollector, MockModeAtTimeZero) {
    test::ScopedFakeClock time;
    ToolFolder tools;
    LocalCollector collector(nullptr, no_sensors);
    const SysSnapshot s = collector.sample();

    EXPECT_EQ(s.source, "mock");
    EXPECT_EQ(s.cpu_name, "CPU");
    EXPECT_EQ(s.gpu_name, "GPU");
    EXPECT_EQ(s.ram_total_gb, 16.0);
    EXPECT_EQ(s.disks, (Disks{{"C:/", 65.0}, {"D:/", 42.0}}));
    // Several values follow from others: 60 % of 16 * 1024 MB is 9830.4, the processor temperature
    // is 38 + 0.25 * 55 = 51.75, its fan 900 + 8 * 55 = 1340, and the graphics temperature 40 +
    // 0.3 * 72.62 = 61.79.
    const std::pair<const char*, std::pair<double, double>> expected[] = {
        {"cpu_usage", {s.cpu_usage, 55}},      {"cpu_clock", {s.cpu_clock, 4200}},
        {"ram_percent", {s.ram_percent, 60}},  {"ram_used_mb", {s.ram_used_mb, 9830.4}},
        {"net_up_kb", {s.net_up_kb, 0}},       {"net_down_kb", {s.net_down_kb, 120}},
        {"cpu_temp", {s.cpu_temp, 51.75}},     {"cpu_fan", {s.cpu_fan, 1340}},
        {"gpu_usage", {s.gpu_usage, 72.62}},   {"gpu_temp", {s.gpu_temp, 61.79}},
        {"gpu_clock", {s.gpu_clock, 2080.97}}, {"gpu_fan", {s.gpu_fan, 1353.59}},
    };
    // The expected figures are rounded to two decimals, so they can be off by up to 0.005; the
    // tolerance sits just above that.
    for (const auto& [name, values] : expected)
        EXPECT_NEAR(values.first, values.second, 0.006) << name;
}

TEST(LocalCollector, MockWavesMoveWithTheClock) {
    test::ScopedFakeClock time;
    ToolFolder tools;
    LocalCollector collector(nullptr, no_sensors);
    // pi / 1.6 is about 1.96 s. The wave starts at its middle, 55, and a quarter period later
    // stands at its peak, 55 + 30 = 85.
    time.clock.advance(std::acos(-1.0) / 1.6);  // a quarter period of the processor wave
    const SysSnapshot s = collector.sample();
    EXPECT_NEAR(s.cpu_usage, 85.0, 1e-9);
    EXPECT_NEAR(s.cpu_temp, 38 + 0.25 * 85.0, 1e-9);
}

// With a facility but no sensors, the processor's temperature and fan are still worked out from
// its load: 38 + 0.25 * 20 = 43 and 900 + 8 * 20 = 1060.
TEST(LocalCollector, FacilityReadingsInBinaryUnits) {
    test::ScopedFakeClock time;
    ToolFolder tools;
    auto state = std::make_shared<FacilityState>();
    auto collector = local_collector(state);
    const SysSnapshot s = collector->sample();

    EXPECT_EQ(s.source, "local");
    EXPECT_EQ(s.cpu_usage, 20.0);
    EXPECT_EQ(s.cpu_clock, 3400.0);
    EXPECT_EQ(s.ram_total_gb, 16.0);
    EXPECT_EQ(s.ram_used_mb, 6144.0);
    EXPECT_EQ(s.ram_percent, 37.5);
    EXPECT_EQ(s.cpu_temp, 43.0);
    EXPECT_EQ(s.cpu_fan, 1060.0);
    EXPECT_EQ(s.disks, (Disks{{"/", 40.0}}));

    // A facility that cannot tell the clock gives 0 in the record, not a synthetic value.
    state->freq_mhz.reset();
    EXPECT_EQ(collector->sample().cpu_clock, 0.0);
}

// A facility that throws does not make the collector fall back to mock values: the exception
// leaves sample().
TEST(LocalCollector, FacilityFailureReachesTheCaller) {
    ToolFolder tools;
    auto state = std::make_shared<FacilityState>();
    auto collector = local_collector(state);
    state->cpu_fails = true;
    EXPECT_THROW(collector->sample(), std::runtime_error);
}

// In these cases a mount point of four or more characters is cut to its first two plus a slash, so
// "/home" becomes "/h/", while the three characters of "/mn" are kept. Drive letters come out in
// upper case, and the root stays a single slash.
TEST(LocalCollector, DiskLabels) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\", "C:/"}, {"c:\\", "C:/"},  {"D:\\Mount\\Data\\", "D:/"},
        {"/", "/"},      {"/home", "/h/"}, {"E:", "E:/"},
        {"/mn", "/mn/"},
    };
    ToolFolder tools;
    for (const auto& [mount, label] : cases) {
        auto state = std::make_shared<FacilityState>();
        state->partitions = {{"dev", mount, "fs", "rw"}};
        state->usage = {{mount, 12.0}};
        EXPECT_EQ(local_collector(state)->sample().disks, (Disks{{label, 12.0}})) << mount;
    }
}

TEST(LocalCollector, PartitionWalk) {
    using P = platform::Partition;
    struct Case {
        const char* what;
        std::vector<P> partitions;
        std::map<std::string, double> usage;
        Disks disks;
        // Shows which drives were read, which the disks alone cannot: a partition that was read
        // and then thrown away would leave the same disks.
        std::vector<std::string> asked;
    };
    // Where a drive must be left out for another reason than a failed reading, its usage is given
    // all the same: "E:\\" has 5 and "/var" has 4, so reading them would have worked. "F:\\" fails
    // twice because a failure does not mark the mount point as seen. With nothing usable, the list
    // gets one placeholder, "C:/" at 0.
    const Case cases[] = {
        {"a mount point counts once",
         {{"a", "C:\\", "", "rw,fixed"}, {"b", "C:\\", "", "rw,fixed"}, {"c", "D:\\", "", "rw"}},
         {{"C:\\", 10}, {"D:\\", 20}},
         {{"C:/", 10}, {"D:/", 20}},
         {"C:\\", "D:\\"}},
        {"optical drives are left out in any letter case",
         {{"a", "E:\\", "", "ro,CDROM"}, {"b", "C:\\", "", "rw,fixed"}},
         {{"C:\\", 10}, {"E:\\", 5}},
         {{"C:/", 10}},
         {"C:\\"}},
        {"an unreadable drive is skipped without taking its mount point",
         {{"a", "F:\\", "", "rw"}, {"b", "F:\\", "", "rw"}, {"c", "C:\\", "", "rw"}},
         {{"C:\\", 10}},
         {{"C:/", 10}},
         {"F:\\", "F:\\", "C:\\"}},
        {"a fourth usable partition is never examined",
         {{"a", "/", "", ""}, {"b", "/boot", "", ""}, {"c", "/srv", "", ""}, {"d", "/var", "", ""}},
         {{"/", 1}, {"/boot", 2}, {"/srv", 3}, {"/var", 4}},
         {{"/", 1}, {"/b/", 2}, {"/s/", 3}},
         {"/", "/boot", "/srv"}},
        {"no usable partition",
         {{"a", "E:\\", "", "cdrom"}, {"b", "G:\\", "", "rw"}},
         {},
         {{"C:/", 0.0}},
         {"G:\\"}},
    };
    ToolFolder tools;
    for (const auto& c : cases) {
        // A new state and collector for each case, so usage_asked holds the calls of a single
        // sample.
        auto state = std::make_shared<FacilityState>();
        state->partitions = c.partitions;
        state->usage = c.usage;
        EXPECT_EQ(local_collector(state)->sample().disks, c.disks) << c.what;
        EXPECT_EQ(state->usage_asked, c.asked) << c.what;
    }
}

TEST(LocalCollector, NetworkRates) {
    test::ScopedFakeClock time;
    ToolFolder tools;
    auto state = std::make_shared<FacilityState>();
    // The counters start far from zero, so a first sample that took them for traffic since zero
    // would show up as a huge rate.
    state->net = {1'000'000, 5'000'000};
    auto collector = local_collector(state);

    struct Step {
        const char* what;
        double after_s;
        platform::NetCounters counters;
        double up_kb;
        double down_kb;
    };
    // The steps build on each other. 4096 bytes over 2 s are 2 KiB/s and 20480 are 10. 1024 bytes
    // after 0.2 ms are divided by 1 ms, giving 1000 KiB/s where the true gap would give 5000. When
    // the sent counter falls to 10 the rate is 0, but 10 becomes the new baseline, so 2058 a
    // second later gives 2048 / 1024 = 2.
    const Step steps[] = {
        {"the first sample has no rate", 0.0, {1'000'000, 5'000'000}, 0.0, 0.0},
        {"bytes over seconds, in KiB", 2.0, {1'000'000 + 4096, 5'000'000 + 20480}, 2.0, 10.0},
        {"under 1 ms apart counts as 1 ms",
         0.0002,
         {1'000'000 + 4096 + 1024, 5'000'000 + 20480},
         1000.0,
         0.0},
        {"a counter going backwards gives 0", 1.0, {10, 5'000'000 + 20480 + 1024}, 0.0, 1.0},
        {"measured from the lowered counter on",
         1.0,
         {10 + 2048, 5'000'000 + 20480 + 1024},
         2.0,
         0.0},
    };
    // One collector goes through all the steps, since it carries the previous counters and time.
    // after_s is the gap since the step before, not a time from the start.
    for (const auto& step : steps) {
        time.clock.advance(step.after_s);
        state->net = step.counters;
        const SysSnapshot s = collector->sample();
        EXPECT_DOUBLE_EQ(s.net_up_kb, step.up_kb) << step.what;
        EXPECT_DOUBLE_EQ(s.net_down_kb, step.down_kb) << step.what;
    }
}

// FacilityState has no lock, and each sample changes plain members such as cpu_calls and
// usage_asked, so this test counts on sample() making its facility calls one thread at a time.
TEST(LocalCollector, ConcurrentSamplesShareOneBaseline) {
    ToolFolder tools;
    auto state = std::make_shared<FacilityState>();
    auto collector = local_collector(state);
    // The workers only count bad records; the single check comes after both joins.
    std::atomic<int> bad{0};
    auto work = [&] {
        for (int i = 0; i < 300; ++i) {
            const SysSnapshot s = collector->sample();
            if (s.source != "local" || s.net_up_kb < 0 || s.net_down_kb < 0) ++bad;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(bad.load(), 0);
}

// A working facility does not imply a card: the record is built from local readings while its
// graphics part still comes from the waves. start() comes first so that has_nvidia() reports a
// finished search.
TEST(LocalCollector, WithoutNvidiaSmiTheGraphicsValuesAreSynthetic) {
    test::ScopedFakeClock time;
    ToolFolder tools;
    auto collector = local_collector(std::make_shared<FacilityState>());
    start(*collector);
    EXPECT_FALSE(collector->has_nvidia());
    const SysSnapshot s = collector->sample();
    EXPECT_EQ(s.gpu_name, "GPU");
    EXPECT_NEAR(s.gpu_usage, 72.62, 0.006);
    EXPECT_NEAR(s.gpu_fan, 700 + 9 * s.gpu_usage, 1e-9);
}

TEST(LocalCollector, NvidiaReadings) {
    struct Case {
        const char* reply;
        std::string name;
        double usage, temp, clock, fan;
        bool fan_estimated;
    };
    // A fan given as [N/A], blank or 0 is replaced by an estimate from the load, 800 + 10 * 37 =
    // 1170, and marked as estimated, while the rest of the line is kept. The last row shows that
    // spaces around the fields are dropped, fractions are accepted and only the first card's line
    // counts.
    const Case cases[] = {
        {"NVIDIA GeForce RTX 3060, 37, 61, 1710, 45\n", "NVIDIA GeForce RTX 3060", 37, 61, 1710, 45,
         false},
        {"RTX, 37, 61, 1710, [N/A]\n", "RTX", 37, 61, 1710, 800 + 10 * 37, true},
        {"RTX, 37, 61, 1710, \n", "RTX", 37, 61, 1710, 800 + 10 * 37, true},
        {"RTX, 37, 61, 1710, 0\n", "RTX", 37, 61, 1710, 800 + 10 * 37, true},
        {"  RTX ,12.5,40,300,7 \nSecond GPU, 99, 99, 99, 99\n", "RTX", 12.5, 40, 300, 7, false},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so the run log starts empty and no earlier reply is left
        // in it.
        ToolFolder tools;
        tools.install_nvidia_smi();
        tools.write("reply", c.reply);
        auto collector = local_collector(std::make_shared<FacilityState>());
        warm_up(*collector);
        ASSERT_TRUE(collector->has_nvidia());
        const SysSnapshot s = collector->sample();
        EXPECT_EQ(s.gpu_name, c.name) << c.reply;
        EXPECT_EQ(s.gpu_usage, c.usage) << c.reply;
        EXPECT_EQ(s.gpu_temp, c.temp) << c.reply;
        EXPECT_EQ(s.gpu_clock, c.clock) << c.reply;
        EXPECT_EQ(s.gpu_fan, c.fan) << c.reply;
        EXPECT_EQ(s.is_estimated("gpu_fan"), c.fan_estimated) << c.reply;
        EXPECT_FALSE(s.is_estimated("gpu_usage")) << c.reply;
        EXPECT_EQ(collector->live_sources(), std::vector<std::string>{"nvidia-smi"});
        // One probe and one query: the sample that is checked took the cached reading and did not
        // need another run.
        EXPECT_EQ(tools.runs(), (std::vector<std::string>{"-L", QUERY_ARGS})) << c.reply;
    }
}

TEST(LocalCollector, NvidiaNameIsCutToTwentyFourCharacters) {
    ToolFolder tools;
    tools.install_nvidia_smi();
    const std::string name = "NVIDIA GeForce RTX 4090 Ti Xtr";  // 30 characters
    ASSERT_EQ(name.size(), 30u);
    tools.write("reply", name + ", 50, 60, 2000, 30\n");
    auto collector = local_collector(std::make_shared<FacilityState>());
    warm_up(*collector);
    // The first 24 characters are "NVIDIA GeForce RTX 4090 " with the space at the end, so the
    // name is not trimmed again after the cut.
    EXPECT_EQ(collector->sample().gpu_name, name.substr(0, 24));
}

TEST(LocalCollector, NvidiaFailuresKeepTheLastGoodReading) {
    test::ScopedFakeClock time;
    ToolFolder tools;
    tools.install_nvidia_smi();
    tools.write("reply", "RTX, 37, 61, 1710, 45\n");
    auto collector = local_collector(std::make_shared<FacilityState>());
    warm_up(*collector);
    ASSERT_EQ(collector->sample().gpu_usage, 37.0);
    collector->settle_nvidia();
    // Two runs so far, the probe and the one query of warm_up(); the sample just taken added none.
    EXPECT_EQ(tools.runs().size(), 2u);

    // Younger than 1.5 s: the cached reading, no run.
    time.clock.advance(1.4);
    EXPECT_EQ(collector->sample().gpu_usage, 37.0);
    collector->settle_nvidia();
    EXPECT_EQ(tools.runs().size(), 2u);

    // Each row breaks the run in its own way: an exit status with a good reply still in place, a
    // line that does not split, a usage that is no number, and no output. A usage of [N/A] rejects
    // the whole line, unlike a fan of [N/A], which is estimated.
    const std::pair<const char*, const char*> failures[] = {
        {"status", "3"},
        {"reply", "garbage without commas\n"},
        {"reply", "RTX, [N/A], 61, 1710, 45\n"},
        {"reply", ""},
    };
    // The reading is now 1.4 + 0.2 = 1.6 s old, past the 1.5 s limit, so from here each sample
    // asks for a run until one succeeds.
    time.clock.advance(0.2);
    std::size_t expected_runs = 2;
    for (const auto& [file, text] : failures) {
        tools.write(file, text);
        // This sample does not wait for the run it asks for, so the values checked below show what
        // the previous row's failure left in the cache.
        const SysSnapshot s = collector->sample();
        collector->settle_nvidia();
        EXPECT_EQ(s.gpu_usage, 37.0) << text;
        EXPECT_EQ(s.gpu_fan, 45.0) << text;
        // The failed run left the cache's time alone, so this sample asked
        // for another run although no time passed.
        EXPECT_EQ(tools.runs().size(), ++expected_runs) << text;
        // Only the first row changes the status. Putting it back to 0 makes each later row fail
        // through its reply alone.
        tools.write("status", "0");
    }

    tools.write("reply", "RTX, 50, 61, 1710, 45\n");
    collector->sample();
    collector->settle_nvidia();
    EXPECT_EQ(collector->sample().gpu_usage, 50.0);
    // A success renews the cache's time, so neither of these two samples asks for a run: the count
    // goes up by one for the good query and no more.
    EXPECT_EQ(collector->sample().gpu_usage, 50.0);
    collector->settle_nvidia();
    EXPECT_EQ(tools.runs().size(), expected_runs + 1);
}

// One sample while the stand-in hangs. The sample comes back while the
// tool still runs: no frame waits for it. Then the fake clock moves past
// the query's time-out and the tool's thread ends the run.
SysSnapshot sample_through_a_hang(LocalCollector& collector, const ToolFolder& tools,
                                  test::FakeClock& clock) {
    const std::string pid_file = tools.file("pid");
    // A pid left by an earlier hang would end the wait below at once and name a process that is
    // already gone.
    std::filesystem::remove(pid_file);
    const SysSnapshot s = collector.sample();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    QFile f(QString::fromStdString(pid_file));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t pid = static_cast<pid_t>(f.readAll().trimmed().toInt());
    EXPECT_GT(pid, 0);
    // Signal 0 delivers nothing; kill() then only reports whether the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the sample came back while the tool ran";
    // Moved only after the pid has shown that the run began, so the whole time-out passes while
    // the tool hangs.
    clock.advance(LocalCollector::QUERY_TIMEOUT_S);
    collector.settle_nvidia();
    return s;
}

// A hung tool costs one time-out on its own thread, then is left alone for
// a while that grows while it stays hung; the samples keep the last reading
// (or the synthetic values).
TEST(LocalCollector, HungQueryBacksOff) {
    // With a reading, the samples during the hang must keep showing "RTX"; without one, they must
    // show the synthetic "GPU".
    for (const bool had_reading : {true, false}) {
        SCOPED_TRACE(had_reading);
        test::ScopedFakeClock time;
        ToolFolder tools;
        tools.install_nvidia_smi();
        tools.write("reply", "RTX, 37, 61, 1710, 45\n");
        // Only queries hang, so the probe in start() still succeeds and the tool counts as
        // present.
        if (!had_reading) tools.write("query_hangs", "");
        auto collector = local_collector(std::make_shared<FacilityState>());
        start(*collector);
        if (had_reading) {
            collector->sample();
            collector->settle_nvidia();
            ASSERT_EQ(collector->sample().gpu_name, "RTX");
            // Ages the reading to the cache limit, so the sample taken through the hang has a
            // reason to ask for a run.
            time.clock.advance(LocalCollector::GPU_CACHE_S);
            tools.write("query_hangs", "");
        }
        const std::string expected_name = had_reading ? "RTX" : "GPU";
        EXPECT_EQ(sample_through_a_hang(*collector, tools, time.clock).gpu_name, expected_name);
        std::size_t runs = tools.runs().size();

        double backoff = LocalCollector::QUERY_BACKOFF_S;
        for (int round = 0; round < 6; ++round) {
            SCOPED_TRACE(round);
            // Ten frames a second through the back-off: no run.
            const double start_s = time.clock.monotonic_s();
            // Stops with at most about 0.1 s of the back-off left. The extra 0.1 s after the loop
            // then reaches its end, and the next sample may start the tool again.
            while (time.clock.monotonic_s() + 0.1 < start_s + backoff) {
                EXPECT_EQ(collector->sample().gpu_name, expected_name);
                time.clock.advance(0.1);
            }
            // Lets the thread finish before counting, so a run asked for too early would already
            // be in the log.
            collector->settle_nvidia();
            EXPECT_EQ(tools.runs().size(), runs);
            time.clock.advance(0.1);
            EXPECT_EQ(sample_through_a_hang(*collector, tools, time.clock).gpu_name, expected_name);
            EXPECT_EQ(tools.runs().size(), ++runs);
            // The growth the collector is expected to follow: double after each further time-out,
            // up to the maximum.
            backoff = std::min(2 * backoff, LocalCollector::MAX_QUERY_BACKOFF_S);
        }
        // Makes sure six rounds were enough to reach the maximum, so that the limit was really put
        // to use.
        EXPECT_EQ(backoff, LocalCollector::MAX_QUERY_BACKOFF_S);

        // Answering again after the last back-off: read at the next run, and
        // a later failure that is no time-out is retried at once as before.
        std::filesystem::remove(tools.file("query_hangs"));
        tools.write("reply", "RTX, 50, 61, 1710, 45\n");
        // Waits out the back-off left by the last hang; before that, no sample would start the
        // tool.
        time.clock.advance(backoff);
        collector->sample();
        collector->settle_nvidia();
        EXPECT_EQ(collector->sample().gpu_usage, 50.0);
        time.clock.advance(LocalCollector::GPU_CACHE_S);
        tools.write("status", "3");
        // This sample asks for a run that fails with status 3. The one after it asks again though
        // the clock has not moved, which shows that such a failure starts no back-off.
        EXPECT_EQ(collector->sample().gpu_usage, 50.0);
        collector->settle_nvidia();
        EXPECT_EQ(collector->sample().gpu_usage, 50.0);
        collector->settle_nvidia();
        // Three more runs: the good query and the two that ended with status 3.
        EXPECT_EQ(tools.runs().size(), runs + 3);
    }
}

// Three fields are too few, so the reply is rejected as a whole, and its 37 and 61 are not used.
// has_nvidia() stays true, since it tells that the tool was found, not that it gave a reading.
TEST(LocalCollector, NvidiaNeverSucceededMeansSyntheticValues) {
    ToolFolder tools;
    tools.install_nvidia_smi();
    tools.write("reply", "RTX, 37, 61\n");
    auto collector = local_collector(std::make_shared<FacilityState>());
    warm_up(*collector);
    ASSERT_TRUE(collector->has_nvidia());
    const SysSnapshot s = collector->sample();
    EXPECT_EQ(s.gpu_name, "GPU");
    EXPECT_NEAR(s.gpu_temp, 40 + 0.3 * s.gpu_usage, 1e-9);
    EXPECT_TRUE(s.is_estimated("gpu_temp"));
}

// The outcome of the probe is final for this collector: the tool would answer after the status is
// put back to 0, but it is neither probed again nor queried.
TEST(LocalCollector, FailedProbeMeansNoToolForTheRun) {
    ToolFolder tools;
    tools.install_nvidia_smi();
    tools.write("probe_status", "9");
    tools.write("reply", "RTX, 37, 61, 1710, 45\n");
    auto collector = local_collector(std::make_shared<FacilityState>());
    start(*collector);
    EXPECT_FALSE(collector->has_nvidia());
    tools.write("probe_status", "0");
    EXPECT_EQ(collector->sample().gpu_name, "GPU");
    EXPECT_EQ(tools.runs(), std::vector<std::string>{"-L"});
}

// The probe runs on the tool's thread too: neither the collector's owner
// nor the first sample waits for it.
TEST(LocalCollector, HangingProbeIsKilledAtItsTimeOut) {
    test::ScopedFakeClock time;
    ToolFolder tools;
    tools.install_nvidia_smi();
    tools.write("probe_hangs", "");
    const std::string pid_file = tools.file("pid");

    // The fake clock moves only when the test advances it, so the difference checked later is
    // exactly one probe time-out.
    const double before = time.clock.monotonic_s();
    auto collector = local_collector(std::make_shared<FacilityState>());
    // The probe is still hanging or not yet started here, and the sample returns with synthetic
    // values all the same.
    EXPECT_EQ(collector->sample().gpu_name, "GPU");
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(pid_file) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    time.clock.advance(LocalCollector::PROBE_TIMEOUT_S);
    collector->settle_nvidia();

    EXPECT_FALSE(collector->has_nvidia());
    EXPECT_EQ(time.clock.monotonic_s() - before, LocalCollector::PROBE_TIMEOUT_S);
    QFile f(QString::fromStdString(pid_file));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t pid = static_cast<pid_t>(f.readAll().trimmed().toInt());
    ASSERT_GT(pid, 0);
    // Cleared so that the ESRCH checked below can only come from this kill().
    errno = 0;
    // ESRCH means the process is gone and has also been waited for: a killed child that nobody has
    // reaped still exists as a zombie, and kill() would return 0 for it.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

TEST(LocalCollector, NvidiaSmiInTheWorkingFolderIsNotRun) {
    ToolFolder tools;
    tools.install_nvidia_smi();
    QTemporaryDir elsewhere;
    const QString old_cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(tools.dir.path()));
    // Empty and relative entries both name the working folder.
    ScopedEnv path("PATH", std::string(":.:") + elsewhere.path().toStdString());
    auto collector = local_collector(std::make_shared<FacilityState>());
    start(*collector);
    // The working folder belongs to the whole process, so it is put back before the checks, but
    // after start() has seen the search for the tool through.
    QDir::setCurrent(old_cwd);
    EXPECT_FALSE(collector->has_nvidia());
    EXPECT_TRUE(tools.runs().empty());
}

// With a source that reads NVIDIA's cards (NVML), nvidia-smi is never
// started, even where it would answer.
TEST(LocalCollector, NvmlMeansNvidiaSmiIsNeverStarted) {
    ToolFolder tools;
    tools.install_nvidia_smi();
    tools.write("reply", "RTX, 99, 99, 99, 99\n");
    using platform::Quantity;
    // The probe builds its sources anew when it is called, because the list holds them by
    // unique_ptr and cannot be copied from a prepared one.
    auto collector = local_collector(std::make_shared<FacilityState>(), [] {
        platform::SensorSources sources;
        sources.push_back(std::make_unique<FixedSource>(
            "NVML", std::map<Quantity, double>{{Quantity::gpu_usage, 37}}, true, "RTX 4070"));
        return sources;
    });
    // Three samples, each settled, are what nvidia-smi would need to be probed, queried and shown.
    // The script would give 99, so a 37 can only come from the source.
    for (int i = 0; i < 3; ++i) {
        const SysSnapshot s = collector->sample();
        collector->settle_nvidia();
        EXPECT_EQ(s.gpu_name, "RTX 4070");
        EXPECT_EQ(s.gpu_usage, 37.0);
    }
    // has_nvidia() speaks of the nvidia-smi tool, not of the card, and so stays false here.
    EXPECT_FALSE(collector->has_nvidia());
    EXPECT_TRUE(tools.runs().empty());
    EXPECT_EQ(collector->live_sources(), std::vector<std::string>{"NVML"});
}

// What each kind of machine measures, and what the record says it did not.
TEST(LocalCollector, EstimatedNamesWhatNoSourceMeasured) {
    using platform::Quantity;
    using Values = std::map<Quantity, double>;
    using Names = std::vector<std::string>;
    const Values everything = {{Quantity::cpu_temp, 52},          {Quantity::cpu_fan, 1450},
                               {Quantity::gpu_usage, 37},         {Quantity::gpu_temp, 48},
                               {Quantity::gpu_clock, 1850},       {Quantity::gpu_fan, 1100},
                               {Quantity::gpu_power_w, 95},       {Quantity::gpu_mem_used_mb, 2048},
                               {Quantity::gpu_mem_total_mb, 8192}};
    struct Case {
        const char* machine;
        bool facility;
        Values sensors;
        Names estimated;
    };
    const Names no_card = {"gpu_usage",   "gpu_temp",        "gpu_clock",       "gpu_fan",
                           "gpu_power_w", "gpu_mem_used_mb", "gpu_mem_total_mb"};
    // With a facility present, its own counters are measured, which leaves the processor's
    // temperature and fan and the whole card. The lists are compared in order, so these two have
    // to come before the card's fields.
    Names no_sensors_local = {"cpu_temp", "cpu_fan"};
    no_sensors_local.insert(no_sensors_local.end(), no_card.begin(), no_card.end());
    const Case cases[] = {
        {"no facility, no sensors",
         false,
         {},
         Names(MEASURED_FIELDS.begin(), MEASURED_FIELDS.end())},
        {"counters only", true, {}, no_sensors_local},
        {"everything measured", true, everything, {}},
        {"processor temperature and an Intel clock",
         true,
         {{Quantity::cpu_temp, 52}, {Quantity::gpu_clock, 350}},
         {"cpu_fan", "gpu_usage", "gpu_temp", "gpu_fan", "gpu_power_w", "gpu_mem_used_mb",
          "gpu_mem_total_mb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        test::ScopedFakeClock time;
        ToolFolder tools;
        // A copy for the probe to capture by value, so the collector's probe does not depend on
        // the case table.
        const Values values = c.sensors;
        const auto probe = [values] {
            platform::SensorSources sources;
            // A case without values gets no source, not an empty one, so live_sources() has
            // nothing to name.
            if (!values.empty()) sources.push_back(std::make_unique<FixedSource>("fixed", values));
            return sources;
        };
        auto collector = c.facility ? local_collector(std::make_shared<FacilityState>(), probe)
                                    : std::make_unique<LocalCollector>(nullptr, probe);
        collector->sample();  // the network rates' baseline
        time.clock.advance(1.0);
        const SysSnapshot s = collector->sample();
        EXPECT_EQ(s.estimated, c.estimated);
        for (const auto& [q, value] : values) {
            // Indexed by the number of the Quantity, so the fields have to stand in the order of
            // that enumeration. A new quantity needs its field at the matching place here.
            const double field[] = {s.cpu_temp,    s.cpu_fan,         s.gpu_usage,
                                    s.gpu_temp,    s.gpu_clock,       s.gpu_fan,
                                    s.gpu_power_w, s.gpu_mem_used_mb, s.gpu_mem_total_mb};
            EXPECT_EQ(field[static_cast<std::size_t>(q)], value) << static_cast<int>(q);
        }
        // The source gives the clock but no usage. Both fields are still listed as estimated, as
        // the case table says, although they hold zeros.
        if (c.sensors.count(Quantity::gpu_clock) && !c.sensors.count(Quantity::gpu_usage)) {
            // A card read in part: zeros where it gave nothing, never a wave.
            EXPECT_EQ(s.gpu_usage, 0.0);
            EXPECT_EQ(s.gpu_temp, 0.0);
        }
        EXPECT_EQ(collector->live_sources(), values.empty() ? Names{} : Names{"fixed"});
    }
}

TEST(MetricsHub, TakesTheFirstProcessorReadingAtConstruction) {
    ToolFolder tools;
    auto state = std::make_shared<FacilityState>();
    // The process id makes the name unlikely to match anything that exists, so the first collector
    // has no data and the hub's record comes from the local one.
    const std::string absent = "LumetraTest." + std::to_string(::getpid()) + ".absent";
    MetricsHub hub(std::make_unique<Aida64Collector>(absent), local_collector(state));
    // Checked before the first hub.sample(), so this one reading was taken while the hub was being
    // built. The sample after it adds exactly one more.
    EXPECT_EQ(state->cpu_calls, 1);
    EXPECT_EQ(hub.sample().source, "local");
    EXPECT_EQ(state->cpu_calls, 2);
}

}  // namespace
}  // namespace lumetra
