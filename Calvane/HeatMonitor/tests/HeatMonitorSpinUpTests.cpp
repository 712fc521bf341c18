/*
 * Feeds spin-up changes to a monitor and checks what it keeps, stores, publishes and announces.
 * Measurements go in through receive() and ended spin-ups through eventEnded(), while one test
 * runs the real sampler on the fixture's clock and another posts over a private D-Bus. eventLog()
 * is the monitor's own list, newest first; events() is the published copy, which can lag behind
 * while the panel is closed; file() shows what reached the disk. The log is read when the monitor
 * is made, so a file meant to be loaded must be written before make().
 */
#include <gtest/gtest.h>

#include <fstream>

#include <QDBusContext>

#include "Calvane/HeatMonitor/tests/HeatMonitorFixture.hpp"
#include "CalvaneCore/FanEventArchive.hpp"

using namespace calvane;
using namespace calvane::test;
using Change = FanEventDetector::Change;

namespace {

// Text that does not decode counts as no events, so a size of 0 does not tell an empty list from
// unreadable text; compare file() itself where that matters.
std::vector<FanEvent> decoded(const std::string& text) {
    auto result = FanEventArchive::decode(text);
    return result.events.value_or(std::vector<FanEvent>{});
}

// An ofstream creates no folders, so they come first. It truncates what was there, and the
// temporary closes at the end of the statement, so a monitor made next reads the whole text.
void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST_F(HeatMonitorTest, EndedSpinUpsShorterThan15SecondsAreDropped) {
    struct Case {
        double length;
        bool kept;
    };
    // The limit itself is kept: 14.9 s falls short, 15 s stays.
    for (const Case c : {Case{14.9, false}, Case{15, true}, Case{40, true}}) {
        // Without this the 40 s case would load the spin-up that the 15 s case stored and not
        // start from an empty log.
        std::filesystem::remove_all(eventsPath.parent_path());
        auto monitor = make(eventsPath);
        // events() follows received measurements only while the panel is open.
        monitor->setPanelVisible(true);
        monitor->receive(withChange(measurement(0), Change::started, spinUp(1, 0)));
        EXPECT_EQ(monitor->events().size(), 1u) << "shown while it runs";
        monitor->receive(withChange(measurement(c.length), Change::ended, spinUp(1, 0, c.length)));
        EXPECT_EQ(monitor->events().size(), c.kept ? 1u : 0u) << c.length;
        EXPECT_EQ(decoded(file()).size(), c.kept ? 1u : 0u) << "the file is written either way";
    }
}

TEST_F(HeatMonitorTest, FiftyAreKeptAndTheRunningOneCounts) {
    auto monitor = make(eventsPath);
    // Each lasts 20 s, over the 15 s minimum, so all 50 stay. Number 1, which started at 0, is the
    // oldest and ends up at the back.
    for (int i = 0; i < 50; ++i) monitor->eventEnded(spinUp(i + 1, i * 100, i * 100 + 20), false);
    ASSERT_EQ(decoded(file()).size(), 50u);
    const FanEvent oldest = monitor->eventLog().back();

    monitor->receive(withChange(measurement(9000), Change::started, spinUp(99, 9000)));
    EXPECT_EQ(monitor->eventLog().size(), 50u);
    // The id comes from the first argument alone, so the start time given here does not matter.
    EXPECT_EQ(monitor->eventLog().front().id, spinUp(99, 0).id);
    EXPECT_NE(monitor->eventLog().back(), oldest);  // dropped out at once

    // Too short to keep: it gives its place back, and the oldest is not lost.
    monitor->receive(withChange(measurement(9010), Change::ended, spinUp(99, 9000, 9010)));
    // It lasted 10 s. That the oldest is back shows that a running spin-up pushes it out only
    // provisionally, until its own length is known.
    EXPECT_EQ(monitor->eventLog().size(), 50u);
    EXPECT_EQ(monitor->eventLog().back(), oldest);
    EXPECT_EQ(decoded(file()).size(), 50u);

    // Long enough: it stays and the oldest goes for good.
    monitor->receive(withChange(measurement(9100), Change::started, spinUp(100, 9100)));
    // This one lasts 30 s, so its place becomes final and the stored list changes with it.
    monitor->receive(withChange(measurement(9130), Change::ended, spinUp(100, 9100, 9130)));
    EXPECT_EQ(monitor->eventLog().size(), 50u);
    EXPECT_EQ(monitor->eventLog().front().id, spinUp(100, 0).id);
    EXPECT_NE(monitor->eventLog().back(), oldest);
    const auto stored = decoded(file());
    ASSERT_EQ(stored.size(), 50u);
    EXPECT_EQ(stored.front().id, spinUp(100, 0).id);
}

TEST_F(HeatMonitorTest, ClearingKeepsTheRunningSpinUpAndAlwaysPublishes) {
    auto monitor = make(eventsPath);
    monitor->eventEnded(spinUp(1, 0, 30), false);
    monitor->eventEnded(spinUp(2, 100, 130), false);
    monitor->receive(withChange(measurement(200), Change::started, spinUp(3, 200)));
    // The third is still running and is not in the file: a spin-up is stored once it has ended.
    ASSERT_EQ(decoded(file()).size(), 2u);

    monitor->clearSpinUps();
    EXPECT_EQ(monitor->publishCount(), 1);  // even with the panel closed
    ASSERT_EQ(monitor->events().size(), 1u);
    EXPECT_TRUE(monitor->events()[0].isOngoing());
    // The running one stays in memory only, so the stored list is empty although events() still
    // has an entry.
    EXPECT_EQ(file(), "[]");
}

TEST_F(HeatMonitorTest, SpinUpThatStopClosesIsPublishedWhenThePanelIsOpen) {
    auto monitor = make();
    monitor->setPanelVisible(true);
    monitor->receive(withChange(measurement(0), Change::started, spinUp(1, 0)));
    // Opening the panel and the started change have published already, so the checks below count
    // from here.
    const int before = monitor->publishCount();
    monitor->eventEnded(spinUp(1, 0, 30), true);
    EXPECT_EQ(monitor->publishCount(), before + 1);
    EXPECT_FALSE(monitor->events()[0].isOngoing());
    // The count must hold through both steps: closing the panel publishes nothing, nor does a
    // spin-up that ends while it is closed.
    monitor->setPanelVisible(false);
    monitor->eventEnded(spinUp(2, 40, 70), true);
    EXPECT_EQ(monitor->publishCount(), before + 1);
}

TEST_F(HeatMonitorTest, AnnouncesASpinUpOnceWithItsCulprit) {
    settings.setNotifiesOnSpinUp(true);
    auto monitor = make();
    // A share of 0.426 is 42.6%, which the body rounds to 43%.
    const FanEvent running = spinUp(7, 0, std::nullopt, {builder(0.426)});
    monitor->receive(withChange(measurement(0), Change::started, running));
    // The age must reach 20 s: 19.9 is too early, 20 posts, and at 25 the id is already in the
    // announced set, so nothing is posted again.
    monitor->receive(withChange(measurement(19.9), Change::updated, running));
    EXPECT_TRUE(posted.empty());
    monitor->receive(withChange(measurement(20), Change::updated, running));
    monitor->receive(withChange(measurement(25), Change::updated, running));
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].identifier, spinUp(7, 0).id.uuidString());
    EXPECT_EQ(posted[0].identifier, "00000000-0000-0000-0000-000000000007");
    EXPECT_EQ(posted[0].title, "Builder is spinning up your fans");
    EXPECT_EQ(posted[0].body, "Fans at 3,000 RPM. Builder accounts for 43% of the recent heat.");
    EXPECT_TRUE(monitor->notified().contains(spinUp(7, 0).id));

    // Dropped from the log, dropped from the announced set.
    monitor->receive(withChange(measurement(26), Change::ended, spinUp(7, 0, 26, {builder()})));
    // At 26 s it is long enough to be kept, so only the clearing takes it out of the log.
    monitor->clearSpinUps();
    monitor->receive(measurement(30));
    EXPECT_TRUE(monitor->notified().empty());
}

TEST_F(HeatMonitorTest, AnnouncementRules) {
    struct Case {
        const char* what;
        bool notifies;
        bool canNotify;
        std::vector<Culprit> culprits;
        bool turnedOnLater;
        std::size_t expected;
    };
    const Case cases[] = {
        {"off", false, true, {builder()}, false, 0},
        {"turned on while it runs: at the next change", false, true, {builder()}, true, 1},
        {"no culprit", true, true, {}, false, 0},
        {"the application cannot notify", true, false, {builder()}, false, 0},
    };
    for (const auto& c : cases) {
        // The posted list and the settings outlive each case's monitor, so both are set anew.
        posted.clear();
        settings.setNotifiesOnSpinUp(c.notifies);
        auto monitor = make(std::nullopt, c.canNotify);
        monitor->receive(withChange(measurement(0), Change::started, spinUp(1, 0, std::nullopt, c.culprits)));
        // At 30 s the spin-up is past the age for an announcement, so only the case's own
        // condition can hold it back.
        monitor->receive(withChange(measurement(30), Change::updated, spinUp(1, 0, std::nullopt, c.culprits)));
        if (c.turnedOnLater) {
            EXPECT_TRUE(posted.empty()) << c.what;
            settings.setNotifiesOnSpinUp(true);
        }
        monitor->receive(withChange(measurement(35), Change::updated, spinUp(1, 0, std::nullopt, c.culprits)));
        EXPECT_EQ(posted.size(), c.expected) << c.what;
        // A spin-up held back is not marked as announced. That is what lets the second case still
        // post at 35 s, after the setting is turned on.
        EXPECT_EQ(monitor->notified().size(), c.expected) << c.what;
    }
}

// The age that makes a spin-up worth announcing stops growing once the fans are quiet: fans
// up for 5 or 10 s make a spin-up too short to keep, so it is not announced in its quiet wait.
TEST_F(HeatMonitorTest, SpinUpsTooShortToKeepAreNeverAnnounced) {
    settings.setNotifiesOnSpinUp(true);
    struct Case {
        double up;  // seconds the fans stay up
        std::size_t kept;
    };
    // The length runs from the first fast sample to the first quiet one. For 10 s up that is 15 to
    // 25; counted on through the quiet wait, the age would reach 20 at the sample at 35 and be
    // announced. For 25 s up the fast samples run from 15 to 35, where the age is 20, and the
    // length is 25.
    for (const Case c : {Case{5, 0}, Case{10, 0}, Case{25, 1}}) {
        posted.clear();
        std::filesystem::remove_all(eventsPath.parent_path());
        auto monitor = make(eventsPath);
        smc->rpm = 1200;
        monitor->start();
        dispatch.advance(10);  // quiet samples at 0, 5 and 10
        smc->rpm = 4000;
        dispatch.advance(c.up);  // up from the sample at 15
        smc->rpm = 1200;
        dispatch.advance(60);  // the quiet wait, and the sample that closes the spin-up
        EXPECT_EQ(posted.size(), c.kept) << c.up;
        EXPECT_EQ(monitor->eventLog().size(), c.kept) << c.up;
        EXPECT_EQ(decoded(file()).size(), c.kept) << c.up;
        monitor->stop();
        // Runs what stop() left queued before this monitor goes away and the next case starts on
        // the same dispatch.
        dispatch.runPending();
    }
}

TEST_F(HeatMonitorTest, FailedAnnouncementIsLoggedAndNotRetried) {
    settings.setNotifiesOnSpinUp(true);
    postError = NotificationError{"quiet hours"};
    auto monitor = make();
    // Already 30 s old when it is first reported, so the started change itself triggers the post.
    monitor->receive(withChange(measurement(30), Change::started, spinUp(1, 0, std::nullopt, {builder()})));
    monitor->receive(withChange(measurement(35), Change::updated, spinUp(1, 0, std::nullopt, {builder()})));
    // The failed attempt is counted here too, so 1 means that the update at 35 s did not try
    // again.
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(errors(), std::vector<std::string>{"Could not post notification: quiet hours"});
}

TEST_F(HeatMonitorTest, LoadsTheLogAndSetsAnUndecodableFileAside) {
    write(eventsPath, R"([{"id":"00000000-0000-0000-0000-000000000001","start":"2026-01-01T10:00:00Z","end":"2026-01-01T10:01:00Z","peakRPM":3000,"peakLevel":0.4,"culprits":[]}])");
    // The monitor is a temporary, gone at the end of the statement; each make() here loads the
    // file afresh.
    EXPECT_EQ(make(eventsPath)->events().size(), 1u);

    write(eventsPath, "");  // empty: no spin-ups, and the file stays
    EXPECT_TRUE(make(eventsPath)->events().empty());
    EXPECT_TRUE(std::filesystem::exists(eventsPath));

    write(eventsPath, "not json");
    auto monitor = make(eventsPath);
    EXPECT_TRUE(monitor->events().empty());
    const std::string aside = "SpinUps.unreadable-" + std::to_string(static_cast<long long>(wallClock().unixSeconds())) + ".json";
    EXPECT_EQ(file(eventsPath.parent_path() / aside), "not json");
    EXPECT_FALSE(std::filesystem::exists(eventsPath));
    const auto messages = errors();
    ASSERT_EQ(messages.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the reason that follows the colon is left open.
    EXPECT_EQ(messages[0].rfind("Could not read spin-ups, moved to " + aside + ": ", 0), 0u) << messages[0];

    monitor->eventEnded(spinUp(1, 0, 30), false);  // a fresh file at the old name
    EXPECT_EQ(decoded(file()).size(), 1u);
}

// The set-aside name is taken: the file stays, and is never overwritten this session.
TEST_F(HeatMonitorTest, FailedQuarantineKeepsTheFileAndStopsSaving) {
    write(eventsPath, "not json");
    const std::string aside = "SpinUps.unreadable-" + std::to_string(static_cast<long long>(wallClock().unixSeconds())) + ".json";
    // A plain rename would replace this file without an error, so the monitor has to notice that
    // the name is taken.
    write(eventsPath.parent_path() / aside, "earlier");

    auto monitor = make(eventsPath);
    EXPECT_FALSE(monitor->savesSpinUps());
    const auto messages = errors();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Could not read spin-ups, nor move them to " + aside, 0), 0u) << messages[0];

    // Either call would normally write the file, the first with one spin-up and the second with an
    // empty list.
    monitor->eventEnded(spinUp(1, 0, 30), false);
    monitor->clearSpinUps();
    EXPECT_EQ(file(), "not json");
    EXPECT_EQ(file(eventsPath.parent_path() / aside), "earlier");
}

// Only a missing file means "no log yet": one that can't be read is left alone, not replaced.
TEST_F(HeatMonitorTest, UnreadableLogIsLeftAloneAndNeverOverwritten) {
    // A folder exists but cannot be read as a file, whatever rights the test runs with; taking
    // away read permission would not stop root.
    std::filesystem::create_directories(eventsPath);  // a folder where the file should be
    std::ofstream(eventsPath / "keep") << "x";
    auto monitor = make(eventsPath);
    EXPECT_TRUE(monitor->events().empty());
    EXPECT_FALSE(monitor->savesSpinUps());
    const auto messages = errors();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Could not read spin-ups, leaving the file as it is and saving none: ", 0), 0u) << messages[0];

    monitor->eventEnded(spinUp(1, 0, 30), false);
    EXPECT_EQ(errors().size(), 1u);  // no save was even tried
    EXPECT_EQ(file(eventsPath / "keep"), "x");
    // With saving off, the session's log still works in memory.
    EXPECT_EQ(monitor->eventLog().size(), 1u);
}

TEST_F(HeatMonitorTest, FailedSaveIsLoggedAndTheLogInMemoryStays) {
    auto monitor = make(eventsPath);
    // Done after make(), which found no log and left saving on. A file in the folder's place then
    // makes the save itself fail.
    write(eventsPath.parent_path(), "a file where the folder should be");
    monitor->eventEnded(spinUp(1, 0, 30), false);
    EXPECT_EQ(monitor->eventLog().size(), 1u);
    const auto messages = errors();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Could not save spin-ups: ", 0), 0u) << messages[0];
}

TEST_F(HeatMonitorTest, WithoutAFileNothingIsReadWrittenOrLogged) {
    auto monitor = make();
    monitor->eventEnded(spinUp(1, 0, 30), false);
    monitor->clearSpinUps();
    // Checks entries of whatever level, not just errors.
    EXPECT_TRUE(log.entries().empty());
    EXPECT_FALSE(std::filesystem::exists(eventsPath.parent_path()));
}

// MARK: - Through the desktop's notification server

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

// Stands in for the desktop's server. The class info gives its slots the interface name that
// clients call; without it Qt would export them under a name made from the class. Q_OBJECT in a
// source file needs the .moc include at the end.
class RecordingNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList summaries, bodies;

public slots:
    // The parameter types form the D-Bus signature that the call is matched against, so the unused
    // ones must stay as well.
    uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body, const QStringList&,
                const QVariantMap&, int) {
        summaries << summary;
        bodies << body;
        // The notification specification reserves 0, so a server answers with a nonzero id.
        return 1;
    }
};

TEST_F(HeatMonitorTest, AnnouncementReachesTheNotificationServer) {
    // On a bus of its own the test can claim the service name even where a desktop's server runs,
    // and shows nothing to the user.
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection server = bus.connect();
    RecordingNotificationServer recorder;
    // The object comes before the name, so whoever sees the service finds its object there.
    ASSERT_TRUE(server.registerObject(kPath, &recorder, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(server.registerService(kService));
    NotificationCenter center(bus.connect(), QStringLiteral("Calvane"));

    settings.setNotifiesOnSpinUp(true);
    auto s = services();
    // Only the posting is real; the other services stay the fixture's.
    s.notify = notificationPoster(center);
    HeatMonitor monitor(settings, std::nullopt, s);
    monitor.receive(withChange(measurement(20), Change::started, spinUp(1, 0, std::nullopt, {builder()})));
    // The call arrives through the event loop, not within receive(). One slot call fills both
    // lists on this thread, so the body is there once the summary is.
    ASSERT_TRUE(waitUntil([&] { return !recorder.summaries.isEmpty(); }));
    EXPECT_EQ(recorder.summaries, QStringList{"Builder is spinning up your fans"});
    EXPECT_EQ(recorder.bodies, QStringList{"Fans at 3,000 RPM. Builder accounts for 43% of the recent heat."});
}

}  // namespace

#include "HeatMonitorSpinUpTests.moc"
