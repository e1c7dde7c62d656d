#include "app/platform/os.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <csignal>

namespace lumetra {
namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// Every request to end wakes the descriptor; one drain quiets it again, so
// that a notifier on it fires once per batch rather than forever.
TEST(TerminationFd, SignalsWakeItAndOneDrainEmptiesIt) {
    const int fd = platform::termination_fd();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::termination_fd(), fd);
    platform::drain_termination_fd();
    EXPECT_FALSE(readable(fd));

    for (int sig : {SIGHUP, SIGINT, SIGTERM}) ASSERT_EQ(std::raise(sig), 0);
    EXPECT_TRUE(readable(fd));
    platform::drain_termination_fd();
    EXPECT_FALSE(readable(fd));
    platform::drain_termination_fd();  // on an empty pipe: returns at once
    EXPECT_FALSE(readable(fd));
}

}  // namespace
}  // namespace lumetra
