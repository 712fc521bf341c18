// Starts the virtual-Mac program on a private socket and reads it as the application does.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Calvane/HeatMonitor/SMC.hpp"
#include "CalvaneCore/SMCSensorReader.hpp"
#include "Platform/IOKit/IOKit.hpp"
#include "Platform/Kernel/HostFacts.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

extern char** environ;

using namespace calvane;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef CALVANE_VIRTUAL_MAC_PROGRAM

namespace {

// In a child that has given up root: whether a write of Ftst = 1 was refused.
bool writeRefusedForNobody() {
    // Forked because giving up root cannot be undone, and the test process still needs its own
    // user. Exit status 0 means refused and 1 accepted; 2 to 4 mean that the write could not be
    // tried, which must not pass for a refusal.
    const pid_t child = ::fork();
    if (child == 0) {
        // Group before user: once the user id is given up, the group can no longer be changed.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        using namespace iokit;
        // Opened only after the ids have changed, so the connection is made as nobody and not as
        // root.
        const io_service_t service = IOServiceGetMatchingService(kIOMainPortDefault, IOServiceMatching("AppleSMC"));
        io_connect_t connection = 0;
        if (!service || IOServiceOpen(service, mach_task_self(), 0, &connection) != kIOReturnSuccess) ::_exit(3);
        SMCParameterBlock request;
        request.key = SMCDecoding::fourCharCode("Ftst");
        request.command = SMCCommand::write;
        request.dataSize = 1;
        request.bytes[0] = 1;
        const auto in = request.encoded();
        std::array<uint8_t, 80> out{};
        std::size_t size = out.size();
        // A refusal does not show here: the call itself succeeds, and the refusal is a non-zero
        // result inside the decoded reply.
        if (IOConnectCallStructMethod(connection, 2, in.data(), in.size(), out.data(), &size) != kIOReturnSuccess) ::_exit(4);
        ::_exit(SMCParameterBlock::decode(out).result != 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(VirtualMacIntegration, ReadThroughSMCAndTheSensorReader) {
    calvane::testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, "test", {"--load", "1"});
    ASSERT_GT(mac.pid, 0);
    ASSERT_TRUE(fs::exists(factsPathForSocket(mac.socket)));
    // SMC::open takes no argument; this variable leads it to the private socket until the end of
    // the test.
    const test::ScopedEnvironment socket("CALVANE_SMC_SOCKET", mac.socket);

    const auto facts = virtualMacFacts(mac.socket);
    ASSERT_TRUE(facts);
    EXPECT_FALSE(detectIntelMac(*facts));
    EXPECT_EQ(detectHostFanRest(*facts), FanRest::stops);
    // rfind from position 0 matches only at the start, so this checks a prefix and leaves the rest
    // of the summary open.
    EXPECT_EQ(systemSummary(*facts).rfind("Mac14,9, Apple M2 Pro, macOS 15.3.1; Apple silicon sensors", 0), 0u);

    auto smc = SMC::open();
    ASSERT_TRUE(smc);
    EXPECT_GT(smc->allKeys().size(), 30u);
    SMCSensorReader reader(smc, HardwarePlatform::appleSilicon, FanRest::stops);
    auto fans = reader.fans();
    ASSERT_EQ(fans.size(), 2u);
    EXPECT_EQ(fans[1].maximumRPM, 5779);
    EXPECT_TRUE(reader.temperatures().cpu);
    EXPECT_TRUE(reader.power().system);
    EXPECT_EQ(reader.temperatureKeys().gpu.size(), 3u);

    // Under full load the die heats and the fans spin up within seconds.
    for (int i = 0; i < 250 && !fans[0].isAboveIdle(); ++i) {
        // 250 rounds of 20 ms give the fans about 5 s, and the loop ends as soon as the first one
        // is above idle.
        std::this_thread::sleep_for(20ms);
        fans = reader.fans();
    }
    EXPECT_TRUE(fans[0].isAboveIdle());
    EXPECT_GT(*reader.temperatures().cpu, 60);

    EXPECT_TRUE(writeRefusedForNobody());
    // Read back as well, so that a write reported as refused but carried out all the same would be
    // noticed.
    EXPECT_EQ(reader.read("Ftst"), 0);

    smc.reset();
    EXPECT_EQ(mac.stop(), 0);
    EXPECT_FALSE(fs::exists(mac.socket));
    EXPECT_FALSE(fs::exists(factsPathForSocket(mac.socket)));
    // The variable still names the removed socket, so opening must give null now that nothing
    // answers there.
    EXPECT_EQ(SMC::open(), nullptr);
}

#endif
