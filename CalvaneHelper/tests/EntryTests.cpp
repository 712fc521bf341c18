/*
 * Checks how the helper program picks its action, what it prints and returns when it cannot serve,
 * and how it stops on a signal. The first test calls the chooser directly; the next two run the
 * real program and compare its status and both output streams. The signal test runs in-process
 * against a service harness with a simulated clock, so five seconds of release retries take no
 * real waiting.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "CalvaneHelper/Entry.hpp"
#include "CalvaneHelper/tests/RunProgram.hpp"
#include "CalvaneHelper/tests/ServiceFixture.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

using namespace calvane;
using helper::Action;

TEST(HelperEntry, OptionTable) {
    struct Case {
        std::vector<std::string> arguments;
        bool root;
        Action expected;
    };
    // Options match as whole arguments: "--probe=1" and "--probe-x" count as unknown. With no
    // known option, root decides between serving and usage, and a probe wins over a self-test
    // given before it.
    const Case cases[] = {
        {{"CalvaneHelper"}, false, Action::usage},
        {{"CalvaneHelper"}, true, Action::serve},
        {{"CalvaneHelper", "--probe"}, false, Action::probe},
        {{"CalvaneHelper", "--self-test"}, false, Action::selfTest},
        {{"CalvaneHelper", "--self-test", "--probe"}, true, Action::probe},
        {{"CalvaneHelper", "--probe=1"}, false, Action::usage},
        {{"CalvaneHelper", "--probe-x", "--self-testing"}, true, Action::serve},
        {{"--probe"}, true, Action::probe},  // the program's own path counts too
    };
    for (const auto& c : cases) EXPECT_EQ(helper::chooseAction(c.arguments, c.root), c.expected) << c.arguments.back();
}

TEST(HelperEntry, WithoutRootItWritesOnlyTheUsageLineAndExits64) {
    EXPECT_EQ(helper::usageLine.size(), 89u);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{CALVANE_HELPER_PROGRAM}, {CALVANE_HELPER_PROGRAM, "--probe=1", "-probe"}}) {
        const auto result = test::runProgram(arguments, {}, 65534);
        EXPECT_EQ(result.status, 64);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, helper::usageLine);
    }
}

TEST(HelperEntry, StartedByHandAsRootItSaysWhyAndExits1) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: without it the daemon only prints its usage line";
    const auto result = test::runProgram({CALVANE_HELPER_PROGRAM}, {"CALVANE_SMC_SOCKET=/nonexistent/smc.sock"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "CalvaneHelper serves only when the service launcher starts it with its socket (LISTEN_PID does not "
              "name this process).\n");
}

TEST(HelperEntry, ExecutablePathKeepsItsBytesAndTheInstallCheckFollowsTheFile) {
    const auto path = helper::executablePath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(helper::fileExists(path));
    // An unknown path counts as present, so failing to find its own path does not make the helper
    // look uninstalled.
    EXPECT_TRUE(helper::fileExists(std::nullopt));

    // A name that is not UTF-8 still names its file.
    test::TemporaryFolder folder;
    // The second hex escape ends at the n because that is not a hex digit; a name starting with a
    // to f would be swallowed into the escape.
    const std::string odd = (folder.path() / "bad\xff\xfename").string();
    std::ofstream(odd) << "x";
    EXPECT_TRUE(helper::fileExists(odd));
    std::filesystem::remove(odd);
    EXPECT_FALSE(helper::fileExists(odd));
}

class StopSignalTest : public ::testing::Test {
protected:
    // Signal dispositions belong to the whole process. The destructor also runs when an ASSERT
    // leaves the test early, so later tests get the defaults back.
    ~StopSignalTest() override {
        for (const int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
    }
};

TEST_F(StopSignalTest, EachStopSignalReleasesTheFansAndGivesTheStatus) {
    struct Case {
        int signal;
        int refusals;
        int status;
    };
    // Five refusals run out within the 20 final attempts and give status 0; a thousand outlast
    // them and give 1.
    const Case cases[] = {{SIGTERM, 0, 0}, {SIGINT, 0, 0}, {SIGHUP, 0, 0}, {SIGTERM, 5, 0}, {SIGTERM, 1000, 1}};
    for (const auto& c : cases) {
        test::ServiceHarness h;
        std::optional<int> status;
        const auto sources =
            helper::installStopSignals(h.dispatch, h.queue, [&] { status = helper::stopStatus(*h.service); });
        ASSERT_EQ(sources.size(), 3u);
        h.start();
        h.send(FanControlMode::fullSpeed, h.open());
        h.fans->releaseRefusals = c.refusals;
        h.capture.clear();
        const double before = h.dispatch.now();
        h.dispatch.raise(c.signal);
        h.dispatch.runPending();
        ASSERT_TRUE(status) << c.signal;
        EXPECT_EQ(*status, c.status);
        EXPECT_EQ(h.status().lastRevert->reason, RevertReason::helperStopping);
        EXPECT_EQ(h.log().front(), h.line("Event: helperStopping"));
        if (c.status == 1) {
            EXPECT_EQ(h.log().back(), h.line("Stopping with the fans still held", LogLevel::fault));
            EXPECT_NEAR(h.dispatch.now() - before, 20 * 0.25, 1e-9);
        } else {
            EXPECT_FALSE(h.fans->held);
        }
    }
}
