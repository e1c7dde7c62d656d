// The Win32 system-metrics facility: under Wine its figures come from the
// host, so only their plausibility and their relations are checked.
#include "app/platform/system_metrics.h"
#include "win_test_support.h"

#include <winsock2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <regex>
#include <stdexcept>

namespace lumetra {
namespace {

// Each test gets a facility of its own, so no earlier reading carries over from another test. The
// assertion in SetUp keeps the body from running with a null pointer.
class WindowsFacility : public ::testing::Test {
protected:
    void SetUp() override {
        facility = platform::make_system_metrics();
        ASSERT_NE(facility, nullptr);
    }
    std::unique_ptr<platform::SystemMetrics> facility;
};

// Keeps one processor busy for a while, so that the next reading covers work.
void spin_for(std::chrono::milliseconds how_long) {
    const auto until = std::chrono::steady_clock::now() + how_long;
    // Volatile makes each store count, so the compiler cannot drop the loop; the unsigned
    // arithmetic may wrap without harm.
    volatile std::uint64_t sink = 0;
    while (std::chrono::steady_clock::now() < until) sink = sink * 31 + 7;
}

TEST_F(WindowsFacility, ProcessorUtilisationIsAPercentage) {
    for (int i = 0; i < 3; ++i) {
        // The work comes before the reading, so that the interval measured contains some and a
        // result of exactly 0 is an error.
        spin_for(std::chrono::milliseconds(150));
        const double p = facility->cpu_percent();
        EXPECT_GT(p, 0.0) << "a processor was busy all along";
        EXPECT_LE(p, 100.0);
    }
    // Readings with no time in between repeat or stay within bounds.
    for (int i = 0; i < 20; ++i) {
        const double p = facility->cpu_percent();
        EXPECT_GE(p, 0.0);
        EXPECT_LE(p, 100.0);
    }
}

TEST_F(WindowsFacility, FrequencyWhenReported) {
    const auto mhz = facility->cpu_freq_mhz();
    // No clock figure is a valid answer, so the test is skipped rather than failed.
    if (!mhz) GTEST_SKIP() << "the system reports no processor clock";
    EXPECT_GT(*mhz, 0.0);
    EXPECT_LT(*mhz, 10000.0);
}

TEST_F(WindowsFacility, MemoryFiguresAgree) {
    const auto m = facility->virtual_memory();
    // The bound is 64 MiB, 67,108,864 bytes: low enough for any real system, yet it catches a
    // total given in kilobytes or megabytes on common machines.
    EXPECT_GT(m.total_bytes, std::uint64_t(64) << 20);
    EXPECT_GT(m.used_bytes, 0u);
    EXPECT_LE(m.used_bytes, m.total_bytes);
    // The percentage must be the unrounded ratio of the two figures: 3 of 16 GiB has to give
    // 18.75, and 18.8 would fail.
    EXPECT_NEAR(m.percent, double(m.used_bytes) / double(m.total_bytes) * 100.0, 1e-9);
}

TEST_F(WindowsFacility, DrivesIncludeSystemDriveWithUsage) {
    const auto parts = facility->disk_partitions();
    ASSERT_FALSE(parts.empty());
    const std::regex drive_root(R"([A-Z]:\\)");
    bool system_drive = false;
    for (const auto& p : parts) {
        SCOPED_TRACE(p.mount_point);
        EXPECT_TRUE(std::regex_match(p.mount_point, drive_root));
        EXPECT_EQ(p.device, p.mount_point);
        // Other kinds of drive may hold no medium, so their file system and usage are not asked
        // for.
        if (p.options.find("fixed") == std::string::npos) continue;
        EXPECT_FALSE(p.fs_type.empty()) << "fixed drives are asked for their file system";
        const double used = facility->disk_usage_percent(p.mount_point);
        EXPECT_GE(used, 0.0);
        EXPECT_LE(used, 100.0);
        system_drive = system_drive || p.mount_point == "C:\\";
    }
    EXPECT_TRUE(system_drive) << "C:\\ is listed as a fixed drive";
}

TEST_F(WindowsFacility, UsageOfAMissingDriveIsAnError) {
    std::string unused;
    // Searches downwards from Z, where letters are least likely to be taken, and stops at the
    // first without a root. If all down to D are in use, the assertion below fails.
    for (char letter = 'Z'; letter >= 'D' && unused.empty(); --letter) {
        const std::string root = std::string(1, letter) + ":\\";
        if (GetDriveTypeA(root.c_str()) == DRIVE_NO_ROOT_DIR) unused = root;
    }
    ASSERT_FALSE(unused.empty());
    EXPECT_THROW(facility->disk_usage_percent(unused), std::runtime_error);
}

// Counters are cumulative: traffic in between may raise them, nothing lowers them.
TEST_F(WindowsFacility, NetworkCountersNeverGoDown) {
    // Winsock has to be started before the first socket call; the calls at the end undo this in
    // reverse order.
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(s, INVALID_SOCKET);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);  // discard
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string payload(1200, 'n');

    auto last = facility->net_io_counters();
    for (int i = 0; i < 5; ++i) {
        // Each round sends up to 20 times 1200 bytes, 24,000 of payload. The send results are
        // ignored and the checks accept equal counters, so the test holds even if loopback traffic
        // is not counted.
        for (int j = 0; j < 20; ++j)
            sendto(s, payload.data(), static_cast<int>(payload.size()), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        const auto now = facility->net_io_counters();
        EXPECT_GE(now.bytes_sent, last.bytes_sent);
        EXPECT_GE(now.bytes_received, last.bytes_received);
        // Each reading is compared with the one just before it, so a drop between any two rounds
        // shows.
        last = now;
    }
    closesocket(s);
    WSACleanup();
}

TEST(HostName, IsTheComputersName) {
    const std::string name = platform::host_name();
    EXPECT_FALSE(name.empty());
    // The extra element is for the terminating zero, and the size passed in counts it too.
    wchar_t netbios[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerNameW(netbios, &size));
    // The NetBIOS name is the DNS name cut to 15 characters and upper-cased.
    std::string upper = name.substr(0, 15);
    // The lambda takes unsigned char because toupper is undefined for negative values other than
    // EOF, which a plain char above 127 can become.
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    EXPECT_EQ(upper, wintest::utf8(netbios));
}

}  // namespace
}  // namespace lumetra
