#include "app/platform/autostart.h"

#include "app/platform/run_key.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace lumetra {
namespace {

TEST(Autostart, LaunchCommandQuotesTheExecutable) {
    EXPECT_EQ(Autostart::launch_command_for("C:\\Program Files\\Lumetra\\lumetra.exe"),
              "\"C:\\Program Files\\Lumetra\\lumetra.exe\" --minimized");

    char self[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    std::string expected = "\"";
    expected.append(self, static_cast<std::size_t>(n)).append("\" --minimized");
    EXPECT_EQ(Autostart::_launch_command(), expected);
}

// Without a registry both calls are quiet no-ops and nothing reads as set.
TEST(Autostart, NoRegistryMeansNothingHappens) {
    ASSERT_FALSE(platform::run_key_supported());
    EXPECT_NO_THROW(Autostart::set_enabled(true));
    EXPECT_FALSE(Autostart::is_enabled());
    EXPECT_NO_THROW(Autostart::set_enabled(false));
    EXPECT_FALSE(Autostart::is_enabled());
}

}  // namespace
}  // namespace lumetra
