// The real sampler with the system's readers against the virtual Mac while a child process
// keeps one core busy.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include <unistd.h>

#include "Calvane/HeatMonitor/Sampler.hpp"
#include "Calvane/HeatMonitor/SystemSamplerReaders.hpp"
#include "Platform/Dispatch/Semaphore.hpp"
#include "Platform/Dispatch/SystemDispatch.hpp"
#include "Platform/Testing/Burner.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace calvane;

#ifdef CALVANE_VIRTUAL_MAC_PROGRAM

TEST(SamplerIntegration, BurnerTopsTheAppsAndFansAreRead) {
    calvane::testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, "test", {"--load", "1"});
    ASSERT_GT(mac.pid, 0);
    ::setenv("CALVANE_SMC_SOCKET", mac.socket.c_str(), 1);
    test::TemporaryFolder folder;
    test::Burner burner(folder.path());
    ASSERT_GT(burner.pid, 0);

    // Only this test's processes are scanned, so that work elsewhere on the machine (a build,
    // say) cannot outrank the burner.
    const std::filesystem::path procRoot = folder.path() / "proc";
    test::linkOwnProcesses(procRoot, {::getpid(), burner.pid, mac.pid});

    dispatch::SystemDispatch dispatch(std::make_shared<dispatch::AsioMainQueue>());
    std::mutex mutex;
    std::vector<Measurement> measurements;
    dispatch::Semaphore enough;
    auto sampler = Sampler::make(
        dispatch, makeSystemSamplerReaders(procRoot.string()),
        [&](const Measurement& m) {
            std::lock_guard lock(mutex);
            measurements.push_back(m);
            if (measurements.size() == 4) enough.signal();
        },
        [](const FanEvent&) {});
    sampler->start(0.5);
    ASSERT_TRUE(enough.wait(30));
    sampler->stop();
    sampler->queue()->sync([] {});
    ::unsetenv("CALVANE_SMC_SOCKET");

    std::lock_guard lock(mutex);
    const Measurement& last = measurements.back();
    EXPECT_EQ(last.sensors, SensorStatus::available);
    EXPECT_EQ(last.fans.size(), 2u);
    EXPECT_TRUE(last.temperatures.cpu);
    EXPECT_GT(last.interval, 0);
    ASSERT_FALSE(last.apps.empty());
    const auto& top = last.apps.front();
    const bool burnerOnTop = std::any_of(top.processes.begin(), top.processes.end(),
                                         [&](const ProcessHeat& p) { return p.pid == burner.pid; });
    EXPECT_TRUE(burnerOnTop) << "top source: " << top.source.key;
    // The burner spins one core; on a busy machine it shares that core with others.
    EXPECT_GT(top.cpuCores, 0.3);
}

#endif
