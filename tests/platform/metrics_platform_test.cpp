// The operating-system layer under the collectors: helper processes, PATH
// look-up, shared-memory blocks and this system's counters.
#include "app/platform/aida64_block.h"
#include "app/platform/child_process.h"
#include "app/platform/clock.h"
#include "app/platform/system_metrics.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

namespace lumetra {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;

// Exercises the platform layer on the running system rather than on mocks. write_file and
// write_script put small shell tools into temporary folders, which run_child and find_on_path then
// have to run or find. The LinuxFacility tests compare a SystemMetrics object with the kernel's
// own figures and with the output of free and df, which words and lines_of take apart. Figures
// that move while a test runs are checked against a range or with a tolerance.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(f << text) << path;
}

// The first line makes the kernel run the body with /bin/sh. write_file has closed the stream by
// the time it returns, which matters because Linux can refuse to execute a file still open for
// writing.
void write_script(const std::string& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

// Whitespace-separated words, as the shell tools print their columns.
std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// getline drops the line ends, and a final newline adds no empty entry, so back() is the last line
// a tool printed.
std::vector<std::string> lines_of(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

TEST(ChildProcess, ReportsOutputAndExitStatus) {
    TempDir dir;
    const std::string script = dir.file_path("tool");
    // The script prints its first two arguments around a bar. Had "a b" been split on the way, the
    // b would stand behind the bar.
    write_script(script, "printf 'line one\\n%s|%s\\n' \"$1\" \"$2\"\necho oops >&2\nexit 3\n");
    const auto r = platform::run_child(script, {"a b", "--x=1,2"}, 5.0, clock());
    EXPECT_EQ(r.outcome, platform::ChildResult::Outcome::exited);
    EXPECT_EQ(r.exit_code, 3);
    // Ending by itself is not enough to succeed: the outcome is "exited", but the exit code is 3.
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.output, "line one\na b|--x=1,2\n")
        << "arguments pass unsplit; standard error is dropped";
}

TEST(ChildProcess, LargeOutputDoesNotBlockTheChild) {
    TempDir dir;
    const std::string script = dir.file_path("tool");
    write_script(script,
                 "i=0\nwhile [ $i -lt 4000 ]; do echo 0123456789012345678901234567890123456789; "
                 "i=$((i+1)); done\n");
    // 4000 lines of 40 digits and a newline are 164,000 bytes, more than the 65,536 a Linux pipe
    // holds by default. If run_child waited for the exit before reading, the child would block on
    // a full pipe and never end.
    const auto r = platform::run_child(script, {}, 20.0, clock());
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output.size(), 4000u * 41);
}

TEST(ChildProcess, NotStarted) {
    TempDir dir;
    const std::string plain = dir.file_path("not-executable");
    write_file(plain, "");
    // A missing file, a file without execute permission, and a bare name. sh is on practically
    // every PATH, but run_child must not look it up there; that is the work of find_on_path.
    const std::string cases[] = {dir.file_path("missing"), plain, "sh"};
    for (const auto& program : cases) {
        const auto r = platform::run_child(program, {}, 5.0, clock());
        EXPECT_EQ(r.outcome, platform::ChildResult::Outcome::not_started) << program;
        EXPECT_FALSE(r.succeeded()) << program;
    }
}

TEST(ChildProcess, TimeOutEndsTheChildAndWhatItStarted) {
    TempDir dir;
    const std::string script = dir.file_path("tool");
    // The script writes the grandchild's process number under a .tmp name and then renames it. The
    // rename is atomic, so as soon as this path exists it holds the complete number.
    const std::string pids = dir.file_path("pids");
    // A grandchild holding the output pipe must not keep the caller waiting.
    write_script(script, "/bin/sleep 30 &\necho started\necho $! > '" + pids +
                             ".tmp'\n"
                             "/bin/mv '" +
                             pids + ".tmp' '" + pids +
                             "'\n"
                             "wait\n");
    // Lets the 1.0 s limit run out without real waiting, and not before the script has got far
    // enough to be tested.
    struct StepClock final : Clock {
        // Time passes only once the grandchild is known to run.
        explicit StepClock(std::string file) : pid_file(std::move(file)) {}
        // Stays at 0 until the file appears, then gains 0.5 with each call: 0.5, 1.0, 1.5. With a
        // real clock, a slow machine could reach the limit before the grandchild exists.
        double monotonic_s() override { return fs::exists(pid_file) ? now += 0.5 : now; }
        // Returns at once, so a caller that sleeps between checks simply checks again.
        void sleep_s(double) override {}
        std::string pid_file;
        double now = 0;
    } step_clock(pids);

    const auto r = platform::run_child(script, {}, 1.0, step_clock);
    EXPECT_EQ(r.outcome, platform::ChildResult::Outcome::timed_out);
    EXPECT_EQ(r.output, "started\n");
    bool read = false;
    // atoi gives 0 for text without a number, which the check below stops before it is used as a
    // process number.
    const pid_t grandchild = static_cast<pid_t>(std::atoi(read_text(pids, &read).c_str()));
    ASSERT_TRUE(read);
    ASSERT_GT(grandchild, 0);
    // The grandchild was killed with its group; init reaps it shortly.
    bool gone = false;
    // Up to 2000 tries with 1 ms between them, so the wait for the kill to show is about two
    // seconds or a little more.
    for (int i = 0; i < 2000 && !gone; ++i) {
        bool alive = false;
        const auto stat = words(read_text("/proc/" + std::to_string(grandchild) + "/stat", &alive));
        // Either the stat file is gone, or its third word, the process state, is Z: dead but not
        // yet reaped. Counting words works here because the command name, (sleep), contains no
        // space.
        gone = !alive || (stat.size() > 2 && stat[2] == "Z");
        if (!gone) ::usleep(1000);
    }
    EXPECT_TRUE(gone);
}

TEST(FindOnPath, OnlyAbsoluteFoldersInOrder) {
    TempDir first, second, cwd;
    write_script(second.file_path("tool"), "exit 0\n");
    write_script(cwd.file_path("tool"), "exit 0\n");
    write_file(first.file_path("tool"), "");  // not executable: passed over
    // The working folder belongs to the whole process, so it is put back at the end for the tests
    // that follow.
    const fs::path old_cwd = fs::current_path();
    fs::current_path(cwd.path());

    // Copied into a string because getenv points into the environment, which the setenv calls
    // below change.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const auto with_path = [&](const std::string& path) {
        setenv("PATH", path.c_str(), 1);
        auto found = platform::find_on_path("tool");
        setenv("PATH", old_path.c_str(), 1);
        return found;
    };
    const std::string a = first.path().string(), b = second.path().string();
    // An empty PATH entry means the working folder, just as "." does, and a runnable tool lies
    // there. Both entries must be skipped, then the non-executable file in a, which leaves b.
    EXPECT_EQ(with_path(":" + a + ":.:" + b), fs::path(b) / "tool");
    EXPECT_EQ(with_path("::.:sub"), std::nullopt);
    EXPECT_EQ(with_path(a), std::nullopt);
    // A name with a slash is not resolved against the working folder, although ./tool exists there
    // and could run.
    EXPECT_EQ(platform::find_on_path("./tool"), std::nullopt);
    EXPECT_EQ(platform::find_on_path(""), std::nullopt);
    fs::current_path(old_cwd);
}

TEST(SharedBlock, ReadsAtMostTheBlockAndTheLimit) {
    // The process number keeps test runs going on side by side from sharing a block.
    const std::string name = "LumetraTest." + std::to_string(::getpid()) + ".block";
    EXPECT_EQ(platform::read_shared_block(name, 100), std::nullopt);
    {
        platform::SharedBlockPublisher block(name, "abcdef", 8);
        // The block is 8 bytes and the text 6, so two zero bytes follow. The explicit length is
        // needed because a plain literal would end at the first zero.
        EXPECT_EQ(platform::read_shared_block(name, 100), std::string("abcdef\0\0", 8));
        EXPECT_EQ(platform::read_shared_block(name, 3), "abc");
        block.write("xy");
        // Bytes 2 and 3 are zero, not the "cd" of the first text: a shorter write leaves nothing
        // of the longer one behind.
        EXPECT_EQ(platform::read_shared_block(name, 4), std::string("xy\0\0", 4));
        EXPECT_EQ(platform::read_shared_block("/" + name, 2), "xy")
            << "the POSIX spelling names the same block";
    }
    // The publisher has gone out of scope, and the block's name has gone with it.
    EXPECT_EQ(platform::read_shared_block(name, 100), std::nullopt);
}

// The Linux facility against what the system's own tools report.
class LinuxFacility : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests use
    // facility without checking it.
    void SetUp() override {
        facility = platform::make_system_metrics();
        ASSERT_NE(facility, nullptr);
    }
    // Standard output of a system tool found on PATH.
    static std::string run_tool(const char* name, const std::vector<std::string>& args) {
        // An empty string stands for a tool that is missing, fails or takes more than 10 s;
        // callers then leave out the comparison.
        const auto path = platform::find_on_path(name);
        if (!path) return {};
        const auto r = platform::run_child(*path, args, 10.0, clock());
        return r.succeeded() ? r.output : std::string();
    }
    std::unique_ptr<platform::SystemMetrics> facility;
};

TEST_F(LinuxFacility, MemoryAsFreeShowsIt) {
    struct sysinfo info {};
    ASSERT_EQ(::sysinfo(&info), 0);
    const auto m = facility->virtual_memory();
    // totalram counts units of mem_unit bytes. It is widened to 64 bits before the multiplication,
    // which could overflow where long has 32.
    EXPECT_EQ(m.total_bytes, std::uint64_t(info.totalram) * info.mem_unit);
    EXPECT_NEAR(m.percent, double(m.used_bytes) / double(m.total_bytes) * 100.0, 1e-9);

    // free -b: "Mem: total used free shared buff/cache available"; in use
    // is what cannot be handed out, total minus available.
    const auto lines = lines_of(run_tool("free", {"-b"}));
    const auto mem = std::find_if(lines.begin(), lines.end(),
                                  [](const std::string& l) { return l.rfind("Mem:", 0) == 0; });
    if (mem == lines.end()) GTEST_SKIP() << "free is not installed";
    const auto f = words(*mem);
    ASSERT_GE(f.size(), 7u);
    // Word 0 is the label "Mem:", so total is word 1 and available is word 6; hence the check for
    // at least seven words.
    const double total = std::stod(f[1]), available = std::stod(f[6]);
    EXPECT_EQ(double(m.total_bytes), total);
    // Other programs (a parallel test run) move memory while free runs: its
    // figure lies between a reading before and one after, give or take.
    const auto after = facility->virtual_memory();
    // Use may rise or fall between the two readings, so the lower one sets the floor and the
    // higher one the ceiling, each widened by 64 MiB. Readings of 4000 and 4100 MiB allow free
    // anything from 3936 to 4164.
    const double low = double(std::min(m.used_bytes, after.used_bytes)) - 64.0 * (1 << 20);
    const double high = double(std::max(m.used_bytes, after.used_bytes)) + 64.0 * (1 << 20);
    EXPECT_GE(total - available, low)
        << "before " << m.used_bytes << ", after " << after.used_bytes;
    EXPECT_LE(total - available, high)
        << "before " << m.used_bytes << ", after " << after.used_bytes;
}

TEST_F(LinuxFacility, ProcessorReadingsAreImmediate) {
    const double before = clock().monotonic_s();
    for (int i = 0; i < 50; ++i) {
        const double p = facility->cpu_percent();
        EXPECT_GE(p, 0.0);
        EXPECT_LE(p, 100.0);
    }
    // A reading that waited for a sampling interval would take seconds here.
    EXPECT_LT(clock().monotonic_s() - before, 2.5);
    // The frequency is optional, so a machine that reports none passes too.
    if (const auto mhz = facility->cpu_freq_mhz()) {
        EXPECT_GT(*mhz, 0.0);
    }
}

TEST_F(LinuxFacility, PartitionsAreRealDrivesWithTheUsageDfShows) {
    const std::set<std::string> pseudo = {"proc",   "sysfs",   "tmpfs",   "devtmpfs", "devpts",
                                          "cgroup", "cgroup2", "overlay", "mqueue",   "securityfs"};
    const auto parts = facility->disk_partitions();
    for (const auto& p : parts) {
        EXPECT_EQ(pseudo.count(p.fs_type), 0u) << p.mount_point << " " << p.fs_type;
        EXPECT_TRUE(fs::is_directory(p.mount_point)) << p.mount_point;
    }
    for (const auto& p : parts) {
        const std::string out = run_tool("df", {"--output=pcent", p.mount_point});
        if (out.empty()) continue;
        // df prints a heading first, so the figure is on the last line; atoi stops at the percent
        // sign.
        const auto last = words(lines_of(out).back());
        ASSERT_FALSE(last.empty()) << out;
        const int shown = std::atoi(last.back().c_str());  // "37%"
        // With 36.2 percent in use df shows 37, a gap of 0.8 from rounding alone, which leaves 0.7
        // of the tolerance for real change.
        const double ours = facility->disk_usage_percent(p.mount_point);
        // df rounds up to a whole percent; the file system may move in between.
        EXPECT_NEAR(ours, shown, 1.5) << p.mount_point;
    }
    // An unknown mount point must raise an error, because a returned 0 would look like an empty
    // drive.
    EXPECT_THROW(facility->disk_usage_percent("/no/such/mount/point"), std::exception);
}

TEST_F(LinuxFacility, NetworkCountersSumAllInterfaces) {
    const auto before = facility->net_io_counters();
    std::uint64_t rx = 0, tx = 0;
    // These counters grow as traffic passes, so a sum taken between two readings must lie between
    // them. Should the facility leave out an interface that has carried traffic, such as loopback,
    // its later reading could fall below this sum.
    for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
        rx += std::strtoull(read_text(entry.path() / "statistics/rx_bytes").c_str(), nullptr, 10);
        tx += std::strtoull(read_text(entry.path() / "statistics/tx_bytes").c_str(), nullptr, 10);
    }
    const auto after = facility->net_io_counters();
    EXPECT_GE(rx, before.bytes_received);
    EXPECT_LE(rx, after.bytes_received);
    EXPECT_GE(tx, before.bytes_sent);
    EXPECT_LE(tx, after.bytes_sent);
}

}  // namespace
}  // namespace lumetra
