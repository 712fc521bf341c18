// The application's energy-counter and GPU readers against the running virtual Mac, with
// a scripted CPU and GPU load.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Calvane/HeatMonitor/EnergyReporter.hpp"
#include "Calvane/HeatMonitor/GPUFigures.hpp"
#include "VirtualMac/Profiles.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace calvane;

#ifdef CALVANE_VIRTUAL_MAC_PROGRAM

// Power is worked out from two samples of the energy counters, so the virtual Mac has to keep
// running in real time between them.
TEST(VirtualMacEnergyIntegration, ReadersSeeThePowerAndTheBusyGPU) {
    calvane::testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, "test", {"--load", "1", "--gpu-load", "0.6"});
    ASSERT_GT(mac.pid, 0);
    ::setenv("CALVANE_SMC_SOCKET", mac.socket.c_str(), 1);

    const auto reporter = EnergyReporter::init();
    ASSERT_TRUE(reporter);
    EXPECT_FALSE(reporter->sample()) << "the first sample only sets the starting point";
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const auto reading = reporter->sample();
    // Read before mac.stop(), while there is still a process to answer.
    const auto usage = gpuUsage();
    ::unsetenv("CALVANE_SMC_SOCKET");
    EXPECT_EQ(mac.stop(), 0);

    // Checked only after the variable is cleared and the process stopped, because a failed ASSERT
    // leaves the test at once.
    ASSERT_TRUE(reading);
    // The bounds come from the profile the process was started with, so they follow any change to
    // its figures.
    const auto thermal = virtualmac::profileNamed("test")->thermal;
    ASSERT_TRUE(reading->cpuWatts && reading->gpuWatts && reading->aneWatts && reading->dramWatts);
    EXPECT_GT(*reading->cpuWatts, thermal.idleCPUWatts * 4) << "full load";
    EXPECT_LE(*reading->cpuWatts, thermal.maximumCPUWatts * 1.3);
    EXPECT_GT(*reading->gpuWatts, thermal.gpuWatts * 2) << "GPU 60 % busy";
    EXPECT_GT(*reading->aneWatts, 0);
    EXPECT_GT(*reading->dramWatts, thermal.dramIdleWatts);
    // These counters give no total for the whole system, so the field must stay empty.
    EXPECT_FALSE(reading->systemWatts);

    EXPECT_EQ(usage.busyPercent, 60);
    EXPECT_TRUE(usage.gpuTime.empty());
}

#endif
