// The service over the SMC fan hardware against each profile of the virtual Mac.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <unistd.h>

#include "CalvaneHelper/FanControlService.hpp"
#include "CalvaneHelper/SMCFanHardware.hpp"
#include "Platform/Dispatch/VirtualDispatch.hpp"
#include "Platform/Kernel/HostFacts.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace calvane;

// Each profile runs as its own process. Full speed is applied and then automatic, and after each
// the keys are read back directly from the controller, not taken from the service's word alone.
TEST(VirtualMacFans, EachProfileHoldsAndReleasesByItsOwnScheme) {
    if (::getuid() != 0) GTEST_SKIP() << "the virtual Mac takes fan writes from root only";
    struct Case {
        std::string profile;
        std::optional<FanControlRefusal> refusal;
        std::vector<std::string> modeKeys;
        bool unlock;
    };
    // The profiles differ in the spelling of the mode key, in having an unlock and in being
    // refused. The intel one does have mode keys, which shows that a refusal leaves them
    // untouched.
    const Case cases[] = {
        {"laptop", std::nullopt, {"F0Md", "F1Md"}, true},
        {"laptop-m5", std::nullopt, {"F0md", "F1md"}, false},
        {"desktop", std::nullopt, {"F0Md"}, true},
        {"fanless", FanControlRefusal::noFans, {}, false},
        {"intel", FanControlRefusal::unsupported, {"F0Md", "F1Md"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        calvane::testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, c.profile, {"--load", "0"});
        ASSERT_GT(mac.pid, 0);
        std::shared_ptr<SMCConnection> smc;
        {
            // The variable is needed only while the connection opens, so it is set for this scope
            // alone.
            const test::ScopedEnvironment socket("CALVANE_SMC_SOCKET", mac.socket);
            smc = SMCConnection::open();
        }
        ASSERT_TRUE(smc);
        const auto facts = virtualMacFacts(mac.socket);
        ASSERT_TRUE(facts);
        // These sleeps are real, because the virtual Mac is a separate process that does not
        // follow the manual clock. That clock is never advanced here, so the service's timers stay
        // out of the way.
        const auto hardware = std::make_shared<SMCFanHardware>(smc, detectIntelMac(*facts), [](double s) {
            std::this_thread::sleep_for(std::chrono::duration<double>(s));
        });
        dispatch::VirtualDispatch dispatch;
        const auto queue = dispatch.makeQueue("app.calvane.helper.control");
        const auto service = FanControlService::make(dispatch, queue, hardware,
                                                     FanControlEngine::Configuration::standard, 1.0,
                                                     [&] { return dispatch.now(); });
        queue->sync([&] { service->start(); });
        const auto id = queue->sync([&] { return service->connectionOpened(); });
        const auto apply = [&](FanControlMode mode) {
            return queue->sync(
                [&] { return service->apply(FanControlWire::encode(FanControlRequest{mode}), id); });
        };

        const auto held = apply(FanControlMode::fullSpeed);
        EXPECT_EQ(held.refusal, c.refusal);
        const double expectedMode = c.refusal ? 0 : 1;
        for (const auto& key : c.modeKeys) EXPECT_EQ(smc->readValue(key), expectedMode) << key;
        // A missing unlock key reads as 0, so one check covers profiles with and without it.
        EXPECT_EQ(smc->readValue("Ftst").value_or(0), c.unlock ? 1 : 0);
        if (!c.refusal) {
            // The target written must equal the maximum reported for that fan.
            for (const auto& fan : held.fans) EXPECT_EQ(smc->readValue("F" + std::to_string(fan.index) + "Tg"), fan.maximumRPM);
            EXPECT_TRUE(queue->sync([&] { return hardware->isHolding(service->engine().targets()); }));
        }

        // Automatic is accepted even where full speed was refused, so giving the fans back works
        // on every profile listed.
        EXPECT_FALSE(apply(FanControlMode::automatic).refusal);
        for (const auto& key : c.modeKeys) EXPECT_EQ(smc->readValue(key), 0) << key;
        EXPECT_EQ(smc->readValue("Ftst").value_or(0), 0);
    }
}
