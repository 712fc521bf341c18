/*
 * Runs real system programs through proc::run and checks what comes back: output, exit status, the
 * handling of a time limit, and an empty result when the program cannot be started. The limit test
 * also relies on this process having no other children at that point.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "Platform/Processes/Run.hpp"

using namespace calvane;
using namespace std::chrono_literals;

TEST(Run, CollectsOutputAndStatusWithoutAShell) {
    const auto echoed = proc::run("/bin/echo", {"a;b", "$HOME"}, {}, 5s);
    ASSERT_TRUE(echoed);
    EXPECT_TRUE(echoed->exitedNormally);
    EXPECT_EQ(echoed->exitStatus, 0);
    // A shell would have split the first argument at the semicolon and expanded the second.
    EXPECT_EQ(echoed->output, "a;b $HOME\n");
    const auto failed = proc::run("/bin/false", {}, {}, 5s);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->exitStatus, 1);
    EXPECT_FALSE(proc::run("/nonexistent/program", {}, {}, 5s));
}

TEST(Run, EndsAChildThatRunsPastTheLimit) {
    const auto start = std::chrono::steady_clock::now();
    const auto slow = proc::run("/bin/sleep", {"30"}, {}, 100ms);
    ASSERT_TRUE(slow);
    EXPECT_FALSE(slow->exitedNormally);
    // The child would sleep for 30 s; 10 s is loose enough for a busy machine and still proves an
    // early end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The child was reaped: nothing is left for this process to wait for.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(Run, RealPsListsAChildThisTestStarted) {
    pid_t child = -1;
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleepPath, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    const auto listing = proc::run("/bin/ps", {"-A", "-o", "pid=,time=,comm="}, {"LC_ALL=C"}, 3s);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Asserted only after the child is reaped, because a failed ASSERT leaves the test at once.
    ASSERT_TRUE(listing);
    EXPECT_EQ(listing->exitStatus, 0);
    const std::string line = std::to_string(child) + " 00:00:00 sleep\n";
    EXPECT_NE(listing->output.find(line), std::string::npos) << listing->output;
}
