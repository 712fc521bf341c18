/*
 * Runs the sleep and wake registration against a fake logind on a private bus. The fixture points
 * the system bus address at that bus, registers a Receiver and gives its port a queue. Each
 * command to the fake logind sends a signal or counts delay locks, and the tests compare its
 * answers with the messages the Receiver recorded. Commands block until answered, while callbacks
 * arrive on another thread, so the tests wait before they look at the messages.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <systemd/sd-bus.h>

#include "Platform/Dispatch/SystemDispatch.hpp"
#include "Platform/Power/SystemPower/SystemPower.hpp"
#include "Platform/Power/SystemPower/testing/FakeLogindProcess.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"

using namespace calvane;
using namespace calvane::power;

namespace {

// What a registration received, and what it does on will-sleep.
struct Receiver {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> messages;
    // The callback reads this without the mutex. That works because registerReceiver stores it
    // before it sets the queue, and nothing is delivered until a queue is set.
    io_connect_t rootPort = 0;
    bool allow = true;
    std::function<void()> beforeAllowing;

    // Records the message only after allowing the sleep, so once waitFor sees it, the lock has
    // already been dealt with. beforeAllowing runs without the mutex, so a slow one does not block
    // waitFor.
    static void callback(void* refcon, io_object_t, uint32_t message, void* argument) {
        auto* self = static_cast<Receiver*>(refcon);
        if (message == kIOMessageSystemWillSleep && self->allow) {
            if (self->beforeAllowing) self->beforeAllowing();
            IOAllowPowerChange(self->rootPort, reinterpret_cast<intptr_t>(argument));
        }
        std::lock_guard lock(self->mutex);
        self->messages.push_back(message);
        self->changed.notify_all();
    }
    // Returns true at once when enough messages are already there, and false after five seconds
    // without them.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return messages.size() >= count; });
    }
};

class SystemPowerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(logind.ready);
        bus.emplace("DBUS_SYSTEM_BUS_ADDRESS", logind.address);
    }
    // The guards cover tests that never registered or have already deregistered, which sets
    // notifier to 0. The bus thread is stopped first, while the receiver that refcon points to
    // still exists.
    void TearDown() override {
        if (notifier) IODeregisterForSystemPower(&notifier);
        if (port) IONotificationPortDestroy(port);
        if (receiver.rootPort) IOServiceClose(receiver.rootPort);
    }
    void registerReceiver() {
        receiver.rootPort = IORegisterForSystemPower(&receiver, &port, Receiver::callback, &notifier);
        ASSERT_NE(receiver.rootPort, 0u);
        IONotificationPortSetDispatchQueue(port, dispatch.makeQueue("app.calvane.test.power"));
    }

    // The delay limit of one second leaves room for the 200 ms handler below and keeps the timeout
    // test short.
    test::FakeLogindProcess logind{CALVANE_FAKE_LOGIND, 1.0};
    std::shared_ptr<dispatch::AsioMainQueue> mainQueue = std::make_shared<dispatch::AsioMainQueue>();
    dispatch::SystemDispatch dispatch{mainQueue};
    Receiver receiver;
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    std::optional<test::ScopedEnvironment> bus;
};

}  // namespace

// Nothing listens at this address, so opening the bus fails before either output is written.
TEST(SystemPower, RegistrationFailsWithoutASystemBus) {
    const test::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/calvane/bus");
    IONotificationPortRef port = nullptr;
    io_object_t notifier = 0;
    EXPECT_EQ(IORegisterForSystemPower(nullptr, &port, [](void*, io_object_t, uint32_t, void*) {}, &notifier), 0u);
    EXPECT_EQ(port, nullptr);
    EXPECT_EQ(notifier, 0u);
}

TEST_F(SystemPowerTest, SleepWaitsForTheReceiverAndWakeTakesTheLockAgain) {
    // Set before the registration starts the receiving thread: what orders it for that
    // thread otherwise runs through the fake logind process, out of the race checker's sight.
    std::atomic<bool> handled{false};
    receiver.beforeAllowing = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        handled = true;
    };
    registerReceiver();
    EXPECT_EQ(logind.command("locks"), "1");
    EXPECT_EQ(logind.command("sleep"), "released");
    EXPECT_TRUE(handled);  // the lock went only after the receiver was done
    EXPECT_EQ(logind.command("locks"), "0");

    EXPECT_EQ(logind.command("wake"), "woke");
    // The lock is retaken before the wake message is queued, so once two messages are in, the lock
    // count below needs no further wait.
    ASSERT_TRUE(receiver.waitFor(2));
    EXPECT_EQ(receiver.messages, (std::vector<uint32_t>{kIOMessageSystemWillSleep, kIOMessageSystemHasPoweredOn}));
    EXPECT_EQ(logind.command("locks"), "1");
}

// Without IOAllowPowerChange the lock stays open, so the fake logind gives up after its one
// second; the receiver has still been told of the sleep.
TEST_F(SystemPowerTest, SleepIsHeldUpToTheDelayLimitWhenNotAllowed) {
    receiver.allow = false;
    registerReceiver();
    EXPECT_EQ(logind.command("sleep"), "timeout");
    ASSERT_TRUE(receiver.waitFor(1));
}

TEST_F(SystemPowerTest, SignalsFromAnyoneButLogindAreIgnored) {
    registerReceiver();
    // A second client on the same bus sends the same signals, but its unique name is not the one
    // that owns org.freedesktop.login1.
    sd_bus* impostor = nullptr;
    ASSERT_GE(sd_bus_new(&impostor), 0);
    ASSERT_GE(sd_bus_set_address(impostor, logind.address.c_str()), 0);
    ASSERT_GE(sd_bus_set_bus_client(impostor, 1), 0);
    ASSERT_GE(sd_bus_start(impostor), 0);
    for (const int sleeping : {1, 0})
        sd_bus_emit_signal(impostor, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                           sleeping);
    sd_bus_flush(impostor);
    sd_bus_flush_close_unref(impostor);
    // A genuine wake afterwards is the only thing delivered.
    EXPECT_EQ(logind.command("wake"), "woke");
    ASSERT_TRUE(receiver.waitFor(1));
    // Leaves time for a wrongly accepted signal to show up as an extra message.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(receiver.messages, std::vector<uint32_t>{kIOMessageSystemHasPoweredOn});
    EXPECT_EQ(logind.command("locks"), "1");
}

TEST_F(SystemPowerTest, NothingIsDeliveredAfterDeregistering) {
    registerReceiver();
    // Joins the bus thread, so the wake sent next finds nobody reading that connection.
    ASSERT_EQ(IODeregisterForSystemPower(&notifier), kIOReturnSuccess);
    EXPECT_EQ(logind.command("wake"), "woke");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(receiver.messages.empty());
}
