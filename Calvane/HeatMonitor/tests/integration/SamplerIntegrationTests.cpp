// The real sampler with the system's readers against the virtual Mac while a child process
// keeps one core busy.
#include <gtest/gtest.h>

#include <ctime>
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

namespace {

// The CPU seconds a process has used so far, by the kernel's own clock of it.
double cpuSecondsOf(pid_t pid) {
    clockid_t clock;
    timespec used{};
    if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &used) != 0) return -1;
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

// The CPU seconds a measurement bills to `pid` over its interval.
double billedSeconds(const Measurement& m, pid_t pid) {
    for (const auto& app : m.apps)
        for (const auto& process : app.processes)
            if (process.pid == pid) return process.cpuCores * m.interval;
    return 0;
}

}  // namespace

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
    std::vector<double> burnerSeconds;  // the burner's CPU time as each measurement arrived
    dispatch::Semaphore enough;
    auto sampler = Sampler::make(
        dispatch, makeSystemSamplerReaders(procRoot.string()),
        [&](const Measurement& m) {
            std::lock_guard lock(mutex);
            measurements.push_back(m);
            burnerSeconds.push_back(cpuSecondsOf(burner.pid));
            if (measurements.size() == 4) enough.signal();
        },
        [](const FanEvent&) {});
    const double burnerBefore = cpuSecondsOf(burner.pid);
    ASSERT_GE(burnerBefore, 0);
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
    // The CPU time billed to the burner is the time it ran between the first and the last
    // reading of its counters, whatever share of a core a busy machine left it: more than it
    // ran from the first measurement's arrival to the one before the last, no more than it
    // ran from before the first reading to the last arrival (give or take the kernel's
    // counters' rounding: two ticks of 10 ms).
    double billed = 0;
    for (std::size_t i = 1; i < measurements.size(); ++i) billed += billedSeconds(measurements[i], burner.pid);
    const double ticks = 0.02;
    EXPECT_GT(billed, 0);
    EXPECT_GE(billed, burnerSeconds[measurements.size() - 2] - burnerSeconds[0] - ticks);
    EXPECT_LE(billed, burnerSeconds.back() - burnerBefore + ticks);
}

#endif
