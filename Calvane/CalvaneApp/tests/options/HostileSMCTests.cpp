// The application's command-line modes against an SMC that answers a byte at a time or not
// at all: each mode ends within its own time plus one request timeout.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Calvane/CalvaneApp/tests/options/AppRun.hpp"
#include "Calvane/CalvaneApp/tests/options/DumpSampling.hpp"
#include "Platform/IOKit/SMCSocket.hpp"
#include "Platform/IOKit/testing/StallingSMCServer.hpp"

#if defined(CALVANE_APP_PROGRAM)

using calvane::test::runApp;

TEST(HostileSMC, SlowAndSilentServersCostOneTimeoutPerMode) {
    const double timeout = std::chrono::duration<double>(calvane::smcRequestTimeout).count();
    // The same modes without any SMC: the program's own start, run and end on this machine
    // now, which a sanitised build on a busy machine makes long and uneven.
    const auto keysAlone = runApp(CALVANE_APP_PROGRAM, "/nonexistent/calvane-smc.sock", "--smc-keys");
    const auto dumpAlone = runApp(CALVANE_APP_PROGRAM, "/nonexistent/calvane-smc.sock", "--dump --seconds 3");
    // Generous: before the one deadline per request, these runs took 21 s to many minutes.
    const double slack = 4.0;
    struct Case {
        const char* name;
        std::chrono::milliseconds pace;
    };
    for (const Case c : {Case{"silent", std::chrono::milliseconds(0)}, Case{"slow", std::chrono::milliseconds(100)}}) {
        SCOPED_TRACE(c.name);
        calvane::test::StallingSMCServer server(c.pace);
        const auto keys = runApp(CALVANE_APP_PROGRAM, server.path(), "--smc-keys");
        EXPECT_EQ(keys.status, 1) << keys.out;
        EXPECT_LT(keys.seconds, keysAlone.seconds + timeout + slack) << keys.out;

        const auto dump = runApp(CALVANE_APP_PROGRAM, server.path(), "--dump --seconds 3");
        // Sampled for its own time, measured on the run's clock: no request timeout held up
        // the end of its wait.
        const auto sampling = calvane::test::dumpSampling(dump.out);
        ASSERT_TRUE(sampling) << dump.out;
        EXPECT_GE(sampling->seconds, 3.0) << dump.out;
        EXPECT_LE(sampling->seconds, dump.seconds + 0.05) << dump.out;
        EXPECT_LT(sampling->seconds, 3.0 + timeout) << dump.out;
        EXPECT_LT(dump.seconds, dumpAlone.seconds + timeout + slack) << dump.out;
    }
}

#endif
