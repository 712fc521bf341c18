// Runs the built application's command-line modes against the virtual Mac.
#include <gtest/gtest.h>

#include <sstream>
#include <vector>
#include <string>

#include "Calvane/CalvaneApp/tests/options/AppRun.hpp"
#include "Calvane/HeatMonitor/SMC.hpp"
#include "CalvaneCore/SMCDump.hpp"
#include "CalvaneCore/SMCSensorReader.hpp"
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
    ::setenv("CALVANE_SMC_SOCKET", mac.socket.c_str(), 1);
    auto smc = SMC::open();
    ::unsetenv("CALVANE_SMC_SOCKET");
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
    EXPECT_EQ(run.status, 0) << run.out;
    std::vector<std::string> lines;
    std::istringstream in(run.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::vector<std::string> starts{"Hardware: Mac14,9, ", "Sampled for ", "Fans: Left ", "Temperatures: CPU ",
                                          "Power: Mac ", "Power panel shows: Mac Power ",
                                          "Per-process CPU energy: billed by the kernel for ", "GPU drivers: ",
                                          "IOReport energy groups: ", "Attributed to apps this interval: ",
                                          "Apps measured: "};
    ASSERT_EQ(lines.size(), starts.size()) << run.out;
    for (size_t i = 0; i < starts.size(); ++i) EXPECT_EQ(lines[i].rfind(starts[i], 0), 0u) << lines[i];
    // About five seconds at two-second ticks: the first sample at once, then two more (one
    // may still be on its way on a loaded machine).
    const auto comma = lines[1].find(" sec, ");
    ASSERT_NE(comma, std::string::npos) << lines[1];
    const int samples = std::stoi(lines[1].substr(comma + 6));
    EXPECT_TRUE(samples == 2 || samples == 3) << lines[1];
    // The wait ends at its deadline, and the elapsed time is measured on the same clock.
    const double elapsed = std::stod(lines[1].substr(std::string("Sampled for ").size()));
    EXPECT_GE(elapsed, 5.0) << lines[1];
    EXPECT_LT(elapsed, 6.0) << lines[1];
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
