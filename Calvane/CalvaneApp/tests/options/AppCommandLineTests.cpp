// Runs the built application's command-line modes against the virtual Mac.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "Calvane/CalvaneApp/tests/options/AppRun.hpp"
#include "Calvane/CalvaneApp/tests/options/DumpSampling.hpp"
#include "Calvane/HeatMonitor/SMC.hpp"
#include "CalvaneCore/SMCDump.hpp"
#include "CalvaneCore/SMCSensorReader.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace calvane;

#if defined(CALVANE_APP_PROGRAM) && defined(CALVANE_VIRTUAL_MAC_PROGRAM)

namespace {

using test::AppRun;

// Runs the application with `arguments`, the SMC socket given through the environment.
AppRun runApp(const std::string& socket, const std::string& arguments) {
    return test::runApp(CALVANE_APP_PROGRAM, socket, arguments);
}

}  // namespace

TEST(AppCommandLine, SMCKeysReplaysAsTheLiveSMC) {
    calvane::testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, "laptop", {"--load", "0"});
    ASSERT_GT(mac.pid, 0);
    const AppRun run = runApp(mac.socket, "--smc-keys");
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.rfind("# ", 0), 0u);
    EXPECT_NE(run.out.find("\n# Recorded with Calvane --smc-keys on "), std::string::npos);
    EXPECT_EQ(run.out.find("#KEY ["), std::string::npos);

    const auto replay = SMCDump::Source::fromText(run.out);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<SMCDump::Source>>(replay));
    SMCSensorReader recorded(std::get<std::shared_ptr<SMCDump::Source>>(replay), HardwarePlatform::appleSilicon,
                             FanRest::stops);
    std::shared_ptr<SMC> smc;
    {
        const test::ScopedEnvironment socket("CALVANE_SMC_SOCKET", mac.socket);
        smc = SMC::open();
    }
    ASSERT_TRUE(smc);
    SMCSensorReader live(smc, HardwarePlatform::appleSilicon, FanRest::stops);
    const auto liveFans = live.fans(), recordedFans = recorded.fans();
    ASSERT_EQ(recordedFans.size(), liveFans.size());
    ASSERT_FALSE(liveFans.empty());
    for (size_t i = 0; i < liveFans.size(); ++i) {
        EXPECT_EQ(recordedFans[i].index, liveFans[i].index);
        EXPECT_EQ(recordedFans[i].minimumRPM, liveFans[i].minimumRPM);
        EXPECT_EQ(recordedFans[i].maximumRPM, liveFans[i].maximumRPM);
    }
    const auto liveTemps = live.temperatures(), recordedTemps = recorded.temperatures();
    ASSERT_TRUE(liveTemps.cpu && recordedTemps.cpu);
    EXPECT_NEAR(*recordedTemps.cpu, *liveTemps.cpu, 3.0);  // the die keeps cooling meanwhile
    EXPECT_EQ(recorded.temperatureKeys(), live.temperatureKeys());

    // The count line agrees with the key lines between the blank line and it.
    const auto body = run.out.substr(run.out.find("\n\n") + 2);
    const auto lines = std::count(body.begin(), body.end(), '\n') - 1;
    EXPECT_TRUE(body.ends_with("# " + std::to_string(lines) + " keys\n"));
}

TEST(AppCommandLine, DumpPrintsItsElevenLinesInOrder) {
    calvane::testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, "laptop", {"--load", "0.5"});
    ASSERT_GT(mac.pid, 0);
    const AppRun run = runApp(mac.socket, "--seconds 5 --dump");
    const auto sampling = test::dumpSampling(run.out);
    ASSERT_TRUE(sampling) << run.out;
    // The wait ends at its deadline, and the elapsed time is measured on the same clock as
    // the run's own (printed to a tenth); the upper bound is generous, for a deadline other
    // than the one asked for.
    EXPECT_GE(sampling->seconds, 5.0) << run.out;
    EXPECT_LE(sampling->seconds, run.seconds + 0.05) << run.out;
    EXPECT_LT(sampling->seconds, 5.0 + 3) << run.out;
    // The first sample is due at once and then one every two seconds, none before its tick.
    // One still on its way at the deadline is left out, so a held-up sampler can leave the
    // dump with none: it then has neither fans nor apps and exits with 1.
    EXPECT_LE(sampling->samples, static_cast<int>(std::floor(sampling->seconds / 2)) + 1) << run.out;
    const bool sampled = sampling->samples > 0;
    EXPECT_EQ(run.status, sampled ? 0 : 1) << run.out;
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::vector<std::string> starts{"Hardware: Mac14,9, ", "Sampled for ",
                                          sampled ? "Fans: Left " : "Fans: none found", "Temperatures: CPU ",
                                          "Power: Mac ", "Power panel shows: Mac Power ",
                                          "Per-process CPU energy: billed by the kernel for ", "GPU drivers: ",
                                          "IOReport energy groups: ", "Attributed to apps this interval: ",
                                          sampled ? "Apps measured: " : "Apps measured: 0 "};
    ASSERT_EQ(lines.size(), starts.size()) << run.out;
    for (size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
    EXPECT_NE(lines[3].find("(SMC keys: CPU T"), std::string::npos) << lines[3];
}

// A duration that cannot be waited for is refused at once, whether it is too long or not a
// finite number at all.
TEST(AppCommandLine, DumpRefusesADurationItCannotWaitFor) {
    for (const char* seconds : {"1e300", "1e309", "inf", "-inf", "nan"}) {
        const AppRun run = runApp("/nonexistent/calvane-smc.sock", std::string("--dump --seconds ") + seconds);
        EXPECT_EQ(run.out, "Dump: the duration must be a finite number of seconds up to 1e9.\n") << seconds;
        EXPECT_EQ(run.status, 1) << seconds;
    }
}

TEST(AppCommandLine, WithoutAnSMCTheKeyDumpSaysSo) {
    const AppRun run = runApp("/nonexistent/calvane-smc.sock", "--smc-keys");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "# Couldn't open the SMC.\n");
}

#endif
