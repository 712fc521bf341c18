/*
 * Plays logind on a private bus and checks the order of events around sleep: handlers first, then
 * the release of the lock, then a new lock after wake. The fake's locks are write ends of pipes,
 * so the tests can see from the other end when the watcher really closes one, not only what
 * holdsDelayLock() says. Further cases cover a foreign sender, a missing logind and a missing bus.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include "Platform/Power/Logind/LogindSleepWatcher.hpp"
#include "Platform/Testing/Pipe.hpp"
#include "Platform/Testing/QtTesting.hpp"

using namespace calvane;

namespace {

const QString kService = QStringLiteral("org.freedesktop.login1");
const QString kPath = QStringLiteral("/org/freedesktop/login1");
const QString kManager = QStringLiteral("org.freedesktop.login1.Manager");

// Hands out delay locks as logind does: a descriptor whose closing releases the lock. The
// fake keeps the other end of a pipe and sees the lock released when the pipe hangs up.
class FakeLogin1 : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // One granted lock: the four arguments of the Inhibit call, and the pipe's read end that
    // reveals its release.
    struct Lock {
        QStringList arguments;
        Fd readEnd;
    };
    std::vector<Lock> locks;

    bool released(std::size_t index) const {
        pollfd p{locks.at(index).readEnd.get(), POLLIN, 0};
        // A timeout of 0 only looks at the present state. POLLHUP is reported without being
        // requested, once no write end is open any more.
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP);
    }

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
        test::Pipe pipe;
        if (!pipe) return {};
        locks.push_back({{what, who, why, mode}, std::move(pipe.reading)});
        QDBusUnixFileDescriptor lock;
        // Hands over ownership without duplicating, so the fake keeps no write end of its own that
        // would hold off the hang-up.
        lock.giveFileDescriptor(pipe.writing.release());
        return lock;
    }
};

class LogindSleepWatcherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::ensureCoreApplication(); }

    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(logind.registerObject(kPath, &fake, QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(logind.registerService(kService));
    }

    static void prepareForSleep(QDBusConnection& from, bool sleeping) {
        QDBusMessage signal = QDBusMessage::createSignal(kPath, kManager, QStringLiteral("PrepareForSleep"));
        signal << sleeping;
        from.send(signal);
    }

    test::PrivateBus bus;
    QDBusConnection logind = bus.connect();
    QDBusConnection client = bus.connect();
    FakeLogin1 fake;
    PowerHub hub;
};

TEST_F(LogindSleepWatcherTest, PostsSleepAndWakeAndHoldsTheDelayLockUntilHandlersReturn) {
    LogindSleepWatcher watcher(client, hub);
    ASSERT_TRUE(watcher.isWatching());
    // The constructor only sends the request; the lock comes with the reply, through the event
    // loop.
    ASSERT_TRUE(test::waitUntil([&] { return watcher.holdsDelayLock(); }));
    ASSERT_EQ(fake.locks.size(), 1u);
    EXPECT_EQ(fake.locks[0].arguments[0], "sleep");
    EXPECT_EQ(fake.locks[0].arguments[1], "Calvane");
    EXPECT_EQ(fake.locks[0].arguments[3], "delay");
    EXPECT_FALSE(fake.released(0));

    int sleeps = 0, wakes = 0;
    // Noted inside the handler, because by the time the test can look the lock has already been
    // released.
    bool heldDuringHandler = false;
    hub.addObserver(PowerEvent::willSleep, [&] {
        ++sleeps;
        heldDuringHandler = watcher.holdsDelayLock() && !fake.released(0);
    });
    hub.addObserver(PowerEvent::didWake, [&] { ++wakes; });

    prepareForSleep(logind, true);
    ASSERT_TRUE(test::waitUntil([&] { return sleeps == 1; }));
    EXPECT_TRUE(heldDuringHandler);
    // The slot drops the lock right after the handlers return, before control comes back to this
    // test.
    EXPECT_FALSE(watcher.holdsDelayLock());
    EXPECT_TRUE(test::waitUntil([&] { return fake.released(0); }));

    prepareForSleep(logind, false);
    ASSERT_TRUE(test::waitUntil([&] { return wakes == 1 && watcher.holdsDelayLock(); }));
    EXPECT_EQ(fake.locks.size(), 2u);
    EXPECT_FALSE(fake.released(1));

    // Signals from anyone but logind are ignored.
    QDBusConnection impostor = bus.connect();
    prepareForSleep(impostor, true);
    test::roundTrip(impostor);  // the signal above has been routed
    // A second wake with no sleep before it. When it has been counted, the impostor's signal would
    // have been too, had it got through.
    prepareForSleep(logind, false);
    ASSERT_TRUE(test::waitUntil([&] { return wakes == 2; }));
    EXPECT_EQ(sleeps, 1);
    EXPECT_TRUE(watcher.holdsDelayLock());
    EXPECT_EQ(fake.locks.size(), 2u);  // still holding one: no second request
}

TEST_F(LogindSleepWatcherTest, WithoutLogindTheFailureIsLogged) {
    logind.unregisterService(kService);
    // Must exist before the watcher, whose request is what fails and gets logged.
    LogCapture capture;
    LogindSleepWatcher watcher(client, hub);
    // Subscribing to the signal works without logind; it is the Inhibit call that fails, and its
    // reply is asynchronous.
    ASSERT_TRUE(test::waitUntil([&] { return !capture.entries().empty(); }));
    EXPECT_EQ(capture.entries()[0].level, LogLevel::error);
    EXPECT_NE(capture.entries()[0].message.find("sleep delay lock"), std::string::npos);
    EXPECT_FALSE(watcher.holdsDelayLock());
}

TEST(LogindSleepWatcherWithoutBus, DoesNothingAndTheHubStillWorks) {
    test::ensureCoreApplication();
    PowerHub hub;
    // No connection of this name was ever opened, so the watcher gets one that isn't connected.
    LogindSleepWatcher watcher(QDBusConnection(QStringLiteral("not connected")), hub);
    EXPECT_FALSE(watcher.isWatching());
    int wakes = 0;
    hub.addObserver(PowerEvent::didWake, [&] { ++wakes; });
    hub.post(PowerEvent::didWake);
    // post() calls the handler directly, so no event loop has to run first.
    EXPECT_EQ(wakes, 1);
}

}  // namespace

#include "LogindSleepWatcherTests.moc"
