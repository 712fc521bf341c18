/*
 * Follows a real forked child through a Pidfd from running to killed to reaped, and checks that
 * ids and descriptors which name no process give none.
 */
#include <gtest/gtest.h>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Processes/Pidfd.hpp"

namespace calvane::proc {
namespace {

TEST(Pidfd, SignalsItsProcessAndSeesItExit) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    auto pidfd = Pidfd::open(child);
    ASSERT_TRUE(pidfd);
    EXPECT_EQ(pidfd->pid(), child);
    EXPECT_TRUE(pidfd->isAlive());
    // The child sits in pause(), so this wait has to run out its 20 ms.
    EXPECT_FALSE(pidfd->waitForExit(std::chrono::milliseconds(20)));
    EXPECT_TRUE(pidfd->sendSignal(SIGKILL));
    EXPECT_TRUE(pidfd->waitForExit(std::chrono::seconds(5)));
    // Not yet reaped here: a zombie must already count as not alive.
    EXPECT_FALSE(pidfd->isAlive());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Reaped: the pidfd still names the old process, so no signal reaches anything.
    EXPECT_FALSE(pidfd->sendSignal(SIGTERM));
}

TEST(Pidfd, NoPidfdForAnAbsentProcess) {
    EXPECT_FALSE(Pidfd::open(0));
    EXPECT_FALSE(Pidfd::open(-1));
    EXPECT_FALSE(Pidfd::adopt(-1, 1));
}

}  // namespace
}  // namespace calvane::proc
