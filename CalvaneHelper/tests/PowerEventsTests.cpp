#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "CalvaneHelper/FakeFans.hpp"
#include "CalvaneHelper/FanControlService.hpp"
#include "CalvaneHelper/PowerEvents.hpp"
#include "Platform/Dispatch/SystemDispatch.hpp"
#include "Platform/Power/SystemPower/testing/FakeLogindProcess.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"

using namespace calvane;

namespace {

// Fans that take their time to go back to automatic.
class SlowFans : public FakeFans {
public:
    bool release() override {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return FakeFans::release();
    }
};

class PowerEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(logind.ready);
        const test::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address);
        queue->sync([&] { service->start(); });
        events = PowerEvents::make(dispatch, [this](FanControlEvent event) { queue->sync([&] { service->handle(event); }); });
        ASSERT_TRUE(events);
    }
    void TearDown() override { events.reset(); }

    test::FakeLogindProcess logind{CALVANE_FAKE_LOGIND, 3.0};
    std::shared_ptr<dispatch::AsioMainQueue> mainQueue = std::make_shared<dispatch::AsioMainQueue>();
    dispatch::SystemDispatch dispatch{mainQueue};
    std::shared_ptr<dispatch::Queue> queue = dispatch.makeQueue("app.calvane.helper.control");
    std::shared_ptr<SlowFans> fans = std::make_shared<SlowFans>();
    std::shared_ptr<FanControlService> service =
        FanControlService::make(dispatch, queue, fans, FanControlEngine::Configuration::standard, 1.0,
                                dispatch::SystemDispatch::uptime);
    std::unique_ptr<PowerEvents> events;
};

}  // namespace

TEST_F(PowerEventsTest, SleepReleasesTheFansBeforeTheLockIsLetGoAndWakeOnAutomaticRecordsNoRevert) {
    EXPECT_EQ(logind.command("locks"), "1");
    const auto id = queue->sync([&] { return service->connectionOpened(); });
    queue->sync([&] { service->apply(FanControlWire::encode(FanControlRequest{FanControlMode::fullSpeed}), id); });
    // Read on the control queue: the fans belong to it, and the sleep below reaches it
    // through the fake logind process, which the race checker cannot see.
    ASSERT_TRUE(queue->sync([&] { return fans->held.has_value(); }));

    EXPECT_EQ(logind.command("sleep"), "released");
    EXPECT_FALSE(queue->sync([&] { return fans->held.has_value(); }));
    const auto revert = queue->sync([&] { return service->lastRevert(); });
    ASSERT_TRUE(revert);
    EXPECT_EQ(revert->reason, RevertReason::sleep);

    EXPECT_EQ(logind.command("wake"), "woke");
    for (int i = 0; i < 100 && logind.command("locks") != "1"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(logind.command("locks"), "1");
    // The wake's release ran on automatic: still the sleep's revert.
    EXPECT_EQ(queue->sync([&] { return service->lastRevert(); }), revert);
}

TEST(PowerEventsWithoutBus, CreationFailsWithoutASystemBus) {
    const test::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/calvane/bus");
    auto mainQueue = std::make_shared<dispatch::AsioMainQueue>();
    dispatch::SystemDispatch dispatch(mainQueue);
    EXPECT_FALSE(PowerEvents::make(dispatch, [](FanControlEvent) {}));
}

TEST(PowerEventsMessages, CanSleepIsAllowedAtOnceAndOtherMessagesDoNothing) {
    test::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/calvane/bus");
    auto mainQueue = std::make_shared<dispatch::AsioMainQueue>();
    dispatch::SystemDispatch dispatch(mainQueue);
    bus.unset();
    test::FakeLogindProcess logind(CALVANE_FAKE_LOGIND);
    ASSERT_TRUE(logind.ready);
    std::vector<FanControlEvent> seen;
    bus.set(logind.address);
    auto events = PowerEvents::make(dispatch, [&](FanControlEvent e) { seen.push_back(e); });
    bus.unset();
    ASSERT_TRUE(events);
    events->notify(power::kIOMessageCanSystemSleep, nullptr);
    events->notify(power::kIOMessageSystemWillPowerOn, nullptr);
    events->notify(0x12345678, nullptr);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(logind.command("locks"), "1");  // nothing let the lock go
    events->notify(power::kIOMessageSystemHasPoweredOn, nullptr);
    EXPECT_EQ(seen, std::vector<FanControlEvent>{FanControlEvent::wake});
}

// Destroying the events while a handler runs on the power queue waits for the handler to
// return: the handler belongs to the object and goes with it.
TEST(PowerEventsLifetime, DestroyedWhileAHandlerRunsItWaitsForTheHandler) {
    auto mainQueue = std::make_shared<dispatch::AsioMainQueue>();
    dispatch::SystemDispatch dispatch(mainQueue);
    test::FakeLogindProcess logind(CALVANE_FAKE_LOGIND);
    ASSERT_TRUE(logind.ready);
    std::promise<void> entered;
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> handlerDone{false};
    std::unique_ptr<PowerEvents> events;
    {
        const test::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address);
        events = PowerEvents::make(dispatch, [&](FanControlEvent event) {
            if (event != FanControlEvent::wake) return;
            entered.set_value();
            released.wait();
            handlerDone = true;
        });
    }
    ASSERT_TRUE(events);
    EXPECT_EQ(logind.command("wake"), "woke");
    entered.get_future().wait();  // the handler runs, and waits

    // Answers whether the handler had returned when the destructor did.
    auto destroyer = std::async(std::launch::async, [&] {
        events.reset();
        return handlerDone.load();
    });
    // A destructor that does not wait returns at once; one that waits is still waiting at the
    // end of this bound, which no correct run ever ends before.
    EXPECT_EQ(destroyer.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
        << "the events were destroyed under a running handler";
    release.set_value();
    EXPECT_TRUE(destroyer.get());
}
