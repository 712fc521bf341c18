// The real monitor with its real sampler and the system's readers against the virtual Mac,
// on Qt's main thread, while a child process keeps one core busy long enough for a spin-up.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

#include <unistd.h>

#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Calvane/HeatMonitor/SystemSamplerReaders.hpp"
#include "CalvaneCore/FanEventArchive.hpp"
#include "Platform/Dispatch/Qt/QtMainQueue.hpp"
#include "Platform/Dispatch/SystemDispatch.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Testing/Burner.hpp"
#include "Platform/Testing/QtTesting.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace calvane;
namespace fs = std::filesystem;

#ifdef CALVANE_VIRTUAL_MAC_PROGRAM

TEST(HeatMonitorIntegration, SpinUpIsLoggedWithTheBurnerAsCulprit) {
    test::ensureCoreApplication();
    calvane::testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, "test", {"--load", "1"});
    ASSERT_GT(mac.pid, 0);
    ::setenv("CALVANE_SMC_SOCKET", mac.socket.c_str(), 1);
    test::TemporaryFolder folder;
    test::Burner burner(folder.path());
    ASSERT_GT(burner.pid, 0);

    // Only this test's processes are scanned, so that builds elsewhere on the machine cannot
    // outrank the burner.
    const fs::path procRoot = folder.path() / "proc";
    test::linkOwnProcesses(procRoot, {::getpid(), burner.pid, mac.pid});

    // Wall-clock time runs ten times faster, so the spin-up is long enough to keep and to
    // announce after two seconds; the counters keep real time.
    const double startUptime = dispatch::SystemDispatch::uptime();
    const Date startDate = Date::fromUnixSeconds(
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    const auto fastClock = [=] { return startDate.addingTimeInterval(10 * (dispatch::SystemDispatch::uptime() - startUptime)); };

    auto dispatch = dispatch::makeQtDispatch();
    UserDefaults defaults;
    CalvaneSettings settings(&defaults);
    HeatMonitorServices services;
    services.dispatch = dispatch.get();
    services.makeReaders = [&] {
        auto readers = makeSystemSamplerReaders(procRoot.string());
        readers.now = fastClock;
        return readers;
    };
    services.now = fastClock;
    const fs::path url = folder.path() / "Calvane" / "SpinUps.json";
    {
        HeatMonitor monitor(settings, url, services);
        monitor.setPanelVisible(true);
        monitor.start();
        const bool announced = test::waitUntil(
            [&] {
                const auto& log = monitor.eventLog();
                return !log.empty() && !log[0].culprits.empty() && monitor.latest() &&
                       log[0].duration(monitor.latest()->date) >= 20;
            },
            40'000);
        EXPECT_TRUE(announced);
        EXPECT_FALSE(monitor.fans().empty());
        monitor.stopAndWait();
        EXPECT_FALSE(monitor.isStarted());
    }
    ::unsetenv("CALVANE_SMC_SOCKET");

    const auto text = files::readFile(url);
    ASSERT_TRUE(std::holds_alternative<std::string>(text));
    const auto decoded = FanEventArchive::decode(std::get<std::string>(text));
    ASSERT_TRUE(decoded.events) << decoded.error;
    ASSERT_EQ(decoded.events->size(), 1u);
    const FanEvent& spinUp = decoded.events->front();
    EXPECT_FALSE(spinUp.isOngoing());
    EXPECT_GE(spinUp.duration(spinUp.start), 15);
    ASSERT_FALSE(spinUp.culprits.empty());
    EXPECT_EQ(spinUp.culprits.front().source.key, "tool:burner");
}

#endif
