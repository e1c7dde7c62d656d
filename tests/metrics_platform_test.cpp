// The operating-system layer under the collectors: helper processes, PATH
// look-up, shared-memory blocks and this system's counters.
#include "app/core/clock.h"
#include "app/platform/aida64_block.h"
#include "app/platform/child_process.h"
#include "app/platform/system_metrics.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// ASSERT_TRUE returns from the enclosing function without a value, so this helper has to be void.
void write_script(const QString& path, const std::string& body) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    const std::string text = "#!/bin/sh\n" + body;
    f.write(text.data(), static_cast<qint64>(text.size()));
    // Linux refuses to execute a file that is still open for writing, so it is closed before any
    // test runs it.
    f.close();
    fs::permissions(path.toStdString(), fs::perms::owner_all);
}

TEST(ChildProcess, ReportsOutputAndExitStatus) {
    QTemporaryDir dir;
    const QString script = dir.filePath("tool");
    // The script joins its first two arguments with "|", so "a b" passed whole prints "a
    // b|--x=1,2", while a split would print "a|b".
    write_script(script, "printf 'line one\\n%s|%s\\n' \"$1\" \"$2\"\necho oops >&2\nexit 3\n");
    const auto r = platform::run_child(script.toStdString(), {"a b", "--x=1,2"}, 5.0, clock());
    EXPECT_EQ(r.outcome, platform::ChildResult::Outcome::exited);
    EXPECT_EQ(r.exit_code, 3);
    // A child that ran to its end with a nonzero status has the outcome "exited", yet does not
    // count as a success.
    EXPECT_FALSE(r.succeeded());
    EXPECT_EQ(r.output, "line one\na b|--x=1,2\n")
        << "arguments pass unsplit; standard error is dropped";
}

TEST(ChildProcess, LargeOutputDoesNotBlockTheChild) {
    QTemporaryDir dir;
    const QString script = dir.filePath("tool");
    write_script(script,
                 "i=0\nwhile [ $i -lt 4000 ]; do echo 0123456789012345678901234567890123456789; "
                 "i=$((i+1)); done\n");
    const auto r = platform::run_child(script.toStdString(), {}, 20.0, clock());
    EXPECT_TRUE(r.succeeded());
    // 40 digits and a newline, 4000 times, make 164000 bytes. That is more than a Linux pipe holds
    // by default (65536), so a caller that waited for the exit before reading would leave the
    // child stuck in a write.
    EXPECT_EQ(r.output.size(), 4000u * 41);
}

TEST(ChildProcess, NotStarted) {
    QTemporaryDir dir;
    const QString plain = dir.filePath("not-executable");
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // A missing file, a file without execute permission, and a bare name: "sh" is not looked up on
    // PATH here, so it does not start either.
    const std::string cases[] = {dir.filePath("missing").toStdString(), plain.toStdString(), "sh"};
    for (const auto& program : cases) {
        const auto r = platform::run_child(program, {}, 5.0, clock());
        EXPECT_EQ(r.outcome, platform::ChildResult::Outcome::not_started) << program;
        EXPECT_FALSE(r.succeeded()) << program;
    }
}

TEST(ChildProcess, TimeOutEndsTheChildAndWhatItStarted) {
    QTemporaryDir dir;
    const QString script = dir.filePath("tool");
    // The script writes the process id under a temporary name and renames it, so once this file
    // exists its content is complete.
    const QString pids = dir.filePath("pids");
    // A grandchild holding the output pipe must not keep the caller waiting.
    write_script(script, "/bin/sleep 30 &\necho started\necho $! > '" + pids.toStdString() +
                             ".tmp'\n"
                             "/bin/mv '" +
                             pids.toStdString() + ".tmp' '" + pids.toStdString() +
                             "'\n"
                             "wait\n");
    struct StepClock final : Clock {
        // Time passes only once the grandchild is known to run.
        explicit StepClock(QString file) : pid_file(std::move(file)) {}
        // Time stands at 0 until the id file appears, so a slow start cannot use up the limit.
        // After that each reading adds 0.5, and a limit of 1.0 counted from 0 is reached at the
        // second one.
        double monotonic_s() override { return QFile::exists(pid_file) ? now += 0.5 : now; }
        // Sleeping neither waits nor moves this clock; only readings do.
        void sleep_s(double) override {}
        QString pid_file;
        double now = 0;
    } step_clock(pids);

    const auto r = platform::run_child(script.toStdString(), {}, 1.0, step_clock);
    EXPECT_EQ(r.outcome, platform::ChildResult::Outcome::timed_out);
    // The script echoes this before it writes the id file, so the text is in the pipe before time
    // can run out. Output gathered up to a time-out is kept.
    EXPECT_EQ(r.output, "started\n");
    QFile f(pids);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const pid_t grandchild = static_cast<pid_t>(f.readAll().trimmed().toInt());
    ASSERT_GT(grandchild, 0);
    // The grandchild was killed with its group; init reaps it shortly.
    bool gone = false;
    // About two seconds of polling, far less than the 30 the grandchild would sleep, so its
    // natural end cannot pass for a kill.
    for (int i = 0; i < 2000 && !gone; ++i) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(grandchild));
        // The third field of stat is the process state, and Z is a killed process not yet reaped.
        // Splitting at blanks finds it because the name "(sleep)" contains none.
        gone = !stat.open(QIODevice::ReadOnly) || stat.readAll().split(' ').value(2) == "Z";
        if (!gone) ::usleep(1000);
    }
    EXPECT_TRUE(gone);
}

TEST(FindOnPath, OnlyAbsoluteFoldersInOrder) {
    QTemporaryDir first, second, cwd;
    write_script(second.filePath("tool"), "exit 0\n");
    write_script(cwd.filePath("tool"), "exit 0\n");
    QFile plain(first.filePath("tool"));  // not executable: passed over
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    const QString old_cwd = QDir::currentPath();
    // The current folder now holds an executable "tool", so honouring an empty, "." or relative
    // PATH entry would show up as a wrong hit.
    ASSERT_TRUE(QDir::setCurrent(cwd.path()));

    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const auto with_path = [&](const std::string& path) {
        setenv("PATH", path.c_str(), 1);
        auto found = platform::find_on_path("tool");
        setenv("PATH", old_path.c_str(), 1);
        return found;
    };
    const std::string a = first.path().toStdString(), b = second.path().toStdString();
    // The empty entry, the non-executable file in the first folder and "." are all passed over
    // before the second folder matches.
    EXPECT_EQ(with_path(":" + a + ":.:" + b), fs::path(b) / "tool");
    EXPECT_EQ(with_path("::.:sub"), std::nullopt);
    EXPECT_EQ(with_path(a), std::nullopt);
    // A name with a slash is not resolved against the current folder, although ./tool exists
    // there.
    EXPECT_EQ(platform::find_on_path("./tool"), std::nullopt);
    EXPECT_EQ(platform::find_on_path(""), std::nullopt);
    // Restored before the temporary folders are removed at the end of the scope.
    QDir::setCurrent(old_cwd);
}

TEST(SharedBlock, ReadsAtMostTheBlockAndTheLimit) {
    // The process id keeps test runs going on at the same time from sharing a block.
    const std::string name = "LumetraTest." + std::to_string(::getpid()) + ".block";
    EXPECT_EQ(platform::read_shared_block(name, 100), std::nullopt);
    {
        platform::SharedBlockPublisher block(name, "abcdef", 8);
        // The six letters are padded with zeros to the block's 8 bytes, and a limit of 100 does
        // not read past them. The explicit length keeps those zeros in the expected string.
        EXPECT_EQ(platform::read_shared_block(name, 100), std::string("abcdef\0\0", 8));
        EXPECT_EQ(platform::read_shared_block(name, 3), "abc");
        block.write("xy");
        // A shorter write clears what was there before: the result is "xy" and two zeros, not
        // "xycd".
        EXPECT_EQ(platform::read_shared_block(name, 4), std::string("xy\0\0", 4));
        EXPECT_EQ(platform::read_shared_block("/" + name, 2), "xy")
            << "the POSIX spelling names the same block";
    }
    // The block vanishes with its publisher.
    EXPECT_EQ(platform::read_shared_block(name, 100), std::nullopt);
}

// The Linux facility against what the system's own tools report.
class LinuxFacility : public ::testing::Test {
protected:
    void SetUp() override {
        facility = platform::make_system_metrics();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use the
        // pointer unchecked.
        ASSERT_NE(facility, nullptr);
    }
    // Standard output of a system tool found on PATH.
    static std::string run_tool(const char* name, const std::vector<std::string>& args) {
        const auto path = platform::find_on_path(name);
        // An empty result stands for a tool that is not installed, failed or timed out; callers
        // then leave out the comparison.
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
    // sysinfo counts memory in units of mem_unit bytes, so the product gives bytes.
    EXPECT_EQ(m.total_bytes, std::uint64_t(info.totalram) * info.mem_unit);
    EXPECT_NEAR(m.percent, double(m.used_bytes) / double(m.total_bytes) * 100.0, 1e-9);

    // free -b: "Mem: total used free shared buff/cache available"; in use
    // is what cannot be handed out, total minus available.
    const QStringList lines = QString::fromStdString(run_tool("free", {"-b"})).split('\n');
    const auto mem = std::find_if(lines.begin(), lines.end(),
                                  [](const QString& l) { return l.startsWith("Mem:"); });
    // Without the tool's output the split gives one empty line and no match. The checks above have
    // already run by then.
    if (mem == lines.end()) GTEST_SKIP() << "free is not installed";
    const QStringList f = mem->simplified().split(' ');
    // The label and six numbers: total is field 1 and available is field 6, once simplified() has
    // collapsed the column padding.
    ASSERT_GE(f.size(), 7);
    const double total = f[1].toDouble(), available = f[6].toDouble();
    EXPECT_EQ(double(m.total_bytes), total);
    EXPECT_NEAR(double(m.used_bytes), total - available, 64.0 * (1 << 20))
        << "memory moves in between";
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
    // The frequency is optional, so a system that reports none passes.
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
        // df prints a heading and then the value; from a last line of "42%", chopped(1) drops the
        // percent sign and leaves 42.
        const QByteArray last = QByteArray::fromStdString(out).trimmed().split('\n').last();
        const int shown = last.trimmed().chopped(1).toInt();
        const double ours = facility->disk_usage_percent(p.mount_point);
        // df rounds up to a whole percent; the file system may move in between.
        EXPECT_NEAR(ours, shown, 1.5) << p.mount_point;
    }
    // An unknown path has to throw, so that it cannot be taken for an empty disk at 0 percent.
    EXPECT_THROW(facility->disk_usage_percent("/no/such/mount/point"), std::exception);
}

TEST_F(LinuxFacility, NetworkCountersSumAllInterfaces) {
    // Traffic goes on during the test, so equality cannot be expected. The counters only grow, so
    // a sum taken from sysfs between two readings has to lie between them.
    const auto before = facility->net_io_counters();
    std::uint64_t rx = 0, tx = 0;
    for (const auto& entry : fs::directory_iterator("/sys/class/net")) {
        QFile r(QString::fromStdString((entry.path() / "statistics/rx_bytes").string()));
        QFile t(QString::fromStdString((entry.path() / "statistics/tx_bytes").string()));
        // An entry whose statistics cannot be opened adds nothing to the sum.
        if (r.open(QIODevice::ReadOnly)) rx += r.readAll().trimmed().toULongLong();
        if (t.open(QIODevice::ReadOnly)) tx += t.readAll().trimmed().toULongLong();
    }
    const auto after = facility->net_io_counters();
    EXPECT_GE(rx, before.bytes_received);
    EXPECT_LE(rx, after.bytes_received);
    EXPECT_GE(tx, before.bytes_sent);
    EXPECT_LE(tx, after.bytes_sent);
}

}  // namespace
}  // namespace lumetra
