/*
 * Drives the fan control service through connections, requests, heartbeats and system events, and
 * checks the replies, the fans, the log and the recorded reverts. A harness supplies fake fans, a
 * captured log and a clock that moves when a test advances it or a final release waits. Three
 * timings shape the numbers: a tick every second while fans are held or a release is owed, a
 * housekeeping pass every 5 s, and a watchdog that ends a hold after 15 s without a valid
 * heartbeat.
 */
#include <gtest/gtest.h>

#include "CalvaneHelper/tests/ServiceFixture.hpp"

using namespace calvane;
using test::ServiceFixture;
using test::ServiceHarness;

namespace {
const FanControlMode full = FanControlMode::fullSpeed;
const FanControlMode automatic = FanControlMode::automatic;
const FanControlMode custom = FanControlMode::makeCustom({{0, 2000}, {1, 3000}});
}  // namespace

using FanControlServiceTest = ServiceFixture;

// A hold already on the fans at start stands for one left behind earlier. start() releases it
// without recording a revert, because no manual mode of this service ended. Housekeeping then
// runs, but ticking waits until there is something to hold or release.
TEST_F(FanControlServiceTest, StartLogsSupportReleasesAndRecordsNoRevert) {
    fans->held = FanSpeeds{{0, 5000}};
    on([&] { service->start(); });
    EXPECT_EQ(log(), std::vector<LogEntry>{line("Helper started; support: supported")});
    EXPECT_FALSE(fans->held);
    EXPECT_FALSE(status().lastRevert);
    EXPECT_TRUE(on([&] { return service->isHousekeeping(); }));
    EXPECT_FALSE(on([&] { return service->isTicking(); }));

    capture.clear();
    fans->supportValue = FanControlSupport::makeUnsupported("No SMC.");
    on([&] { service->start(); });
    EXPECT_EQ(log().at(0), line("Helper started; support: unsupported (\"No SMC.\")"));
}

TEST_F(FanControlServiceTest, UndecodableRequestsAreRefusedSilentlyAndChangeNothing) {
    start();
    const int64_t id = open();
    send(full, id);
    capture.clear();
    const auto before = status();
    // The fifth text has a valid request followed by extra characters, and the last is well-formed
    // JSON whose padding takes it past 65536 bytes. Both must fail as surely as text that is not
    // JSON.
    const std::string cases[] = {
        "",
        "not json",
        "{}",
        R"({"mode":{"turbo":{}}})",
        R"({"mode":{"fullSpeed":{}}} trailing)",
        R"({"mode":{"fullSpeed":{}},"pad":")" + std::string(65536, 'x') + "\"}",
    };
    for (const auto& text : cases) {
        auto reply = sendRaw(text, id);
        EXPECT_EQ(reply.refusal, FanControlRefusal::invalidRequest) << text.substr(0, 40);
        reply.refusal.reset();
        EXPECT_EQ(reply, before);
    }
    EXPECT_TRUE(log().empty());
}

// Manual modes on unsupported hardware are turned away before a session starts, and without a log
// line. Automatic is exempt: it is still carried out and logged.
TEST_F(FanControlServiceTest, UnsupportedHardwareRefusesManualModesButCarriesOutAutomatic) {
    fans->supportValue = FanControlSupport::makeUnsupported("Fan control needs a Mac with Apple silicon.");
    start();
    const int64_t id = open();
    for (const auto& mode : {full, custom}) {
        const auto reply = send(mode, id);
        EXPECT_EQ(reply.refusal, FanControlRefusal::unsupported);
        EXPECT_EQ(reply.mode, automatic);
        EXPECT_EQ(reply.session, 0u);
    }
    EXPECT_TRUE(log().empty());
    EXPECT_EQ(on([&] { return service->engine().session(); }), 0u);

    // The service is already on automatic here, yet the request still performs a release, which
    // clears a hold the service did not set.
    fans->held = FanSpeeds{{0, 3000}};
    const auto reply = send(automatic, id);
    EXPECT_FALSE(reply.refusal);
    EXPECT_FALSE(fans->held);
    EXPECT_EQ(log(), std::vector<LogEntry>{line("Request: automatic")});
}

TEST_F(FanControlServiceTest, EngineRefusalsAreLoggedWithModeAndReason) {
    struct Case {
        std::function<void(FakeFans&)> setUp;
        FanControlMode mode;
        FanControlRefusal refusal;
        std::string message;
    };
    const Case cases[] = {
        {[](FakeFans& f) { f.limitsValue.clear(); }, full, FanControlRefusal::noFans, "Refused fullSpeed: noFans"},
        {[](FakeFans& f) { f.limitsValue[0].minimumRPM = 100; }, full, FanControlRefusal::implausibleLimits,
         "Refused fullSpeed: implausibleLimits"},
        {[](FakeFans&) {}, FanControlMode::makeCustom({{7, 2000}}), FanControlRefusal::invalidRequest,
         "Refused custom [7: 2000]: invalidRequest"},
        {[](FakeFans& f) { f.temperature.reset(); }, custom, FanControlRefusal::noTemperature,
         "Refused custom [0: 2000, 1: 3000]: noTemperature"},
        {[](FakeFans& f) { f.temperature = 96; }, custom, FanControlRefusal::tooHot,
         "Refused custom [0: 2000, 1: 3000]: tooHot"},
    };
    start();
    const int64_t id = open();
    // The fake is reset by assigning to the same object, since the service shares that pointer; a
    // new FakeFans would leave it watching the old one. A refusal logs one line and no "Request:"
    // line.
    for (const auto& c : cases) {
        *fans = FakeFans{};
        c.setUp(*fans);
        capture.clear();
        const auto reply = send(c.mode, id);
        EXPECT_EQ(reply.refusal, c.refusal) << c.message;
        EXPECT_EQ(reply.mode, automatic);
        EXPECT_FALSE(fans->held);
        EXPECT_EQ(log(), std::vector<LogEntry>{line(c.message)});
    }
    EXPECT_EQ(on([&] { return service->controller(); }), std::nullopt);
}

TEST_F(FanControlServiceTest, AcceptedManualRequestsHoldWithANewSessionAndMoveTheController) {
    start();
    const int64_t first = open(), second = open();
    EXPECT_NE(first, second);

    auto reply = send(custom, first);
    EXPECT_FALSE(reply.refusal);
    EXPECT_EQ(reply.mode, custom);
    EXPECT_EQ(reply.session, 1u);
    ASSERT_EQ(reply.fans.size(), 2u);
    EXPECT_EQ(reply.fans[0].heldRPM, 2000);
    EXPECT_EQ(reply.fans[1].heldRPM, 3000);
    EXPECT_EQ(reply.fans[0].rpm, 2000);
    EXPECT_EQ(fans->held, (FanSpeeds{{0, 2000}, {1, 3000}}));
    EXPECT_EQ(log(), std::vector<LogEntry>{line("Request: custom [0: 2000, 1: 3000]")});
    EXPECT_TRUE(on([&] { return service->isTicking(); }));

    // A second manual request keeps the session; from another connection it takes over.
    reply = send(full, second);
    EXPECT_EQ(reply.session, 1u);
    EXPECT_EQ(fans->held, (FanSpeeds{{0, 5349}, {1, 5777}}));
    EXPECT_EQ(on([&] { return service->controller(); }), second);

    // Only the controller's heartbeats with the current session feed the watchdog.
    for (int i = 0; i < 5; ++i) {
        dispatch.advance(4);
        beat(1, first);
        beat(2, second);
    }
    EXPECT_EQ(status().mode, automatic);
    EXPECT_EQ(status().lastRevert->reason, RevertReason::watchdog);

    // The next manual period has the next session; automatic reports session 0.
    EXPECT_EQ(send(full, first).session, 2u);
    EXPECT_EQ(send(automatic, second).session, 0u);
}

TEST_F(FanControlServiceTest, ControllerHeartbeatsKeepTheHoldAndRestoreADriftedOne) {
    start();
    const int64_t id = open();
    send(full, id);
    capture.clear();
    // Eight rounds of 4 s make 32 s, more than twice the watchdog's 15 s, so the hold survives
    // only because each beat restarts it.
    for (int i = 0; i < 8; ++i) {
        dispatch.advance(4);
        EXPECT_EQ(beat(1, id).mode, full);
    }
    EXPECT_TRUE(log().empty());

    // Fan 0 is wrong and fan 1 is missing. The clock does not move before the beat, so the
    // heartbeat itself, not a tick, notices and restores the full map.
    fans->held = FanSpeeds{{0, 1000}};
    beat(1, id);
    EXPECT_EQ(fans->held, (FanSpeeds{{0, 5349}, {1, 5777}}));
    EXPECT_EQ(log(), std::vector<LogEntry>{line("The fans drifted from the hold; setting them again")});

    // A drifted hold that cannot be set again goes back to automatic.
    capture.clear();
    fans->held = FanSpeeds{{0, 1000}};
    fans->rejectsWrites = true;
    const auto reply = beat(1, id);
    // A heartbeat that loses the hold is not refused; the client learns of it from the mode and
    // lastRevert.
    EXPECT_FALSE(reply.refusal);
    EXPECT_EQ(reply.mode, automatic);
    EXPECT_EQ(reply.lastRevert->reason, RevertReason::writeFailed);
}

// The request passes the engine's checks, so it is logged as a request first; the failed write
// then ends the new manual mode with a revert. The reply describes the state after that, hence
// session 0 and no held speeds.
TEST_F(FanControlServiceTest, ARejectedHoldGoesBackToAutomaticAndSaysSo) {
    start();
    const int64_t id = open();
    fans->rejectsWrites = true;
    const auto reply = send(custom, id);
    EXPECT_EQ(reply.refusal, FanControlRefusal::hardwareRejected);
    EXPECT_EQ(reply.mode, automatic);
    EXPECT_EQ(reply.session, 0u);
    for (const auto& fan : reply.fans) EXPECT_FALSE(fan.heldRPM);
    ASSERT_TRUE(reply.lastRevert);
    EXPECT_EQ(reply.lastRevert->reason, RevertReason::writeFailed);
    EXPECT_EQ(reply.lastRevert->date, Date{800000000});
    EXPECT_EQ(log(), (std::vector<LogEntry>{
                         line("Request: custom [0: 2000, 1: 3000]"),
                         line("The SMC refused a fan write; giving the fans back to macOS", LogLevel::error),
                         line("Fans back on automatic: writeFailed"),
                     }));
    EXPECT_FALSE(on([&] { return service->isTicking(); }));
}

TEST_F(FanControlServiceTest, OnlyTheControllersFirstCloseReleasesTheFans) {
    start();
    const int64_t controller = open(), other = open();
    send(full, controller);
    capture.clear();
    // Closing a connection that is not the controller leaves the fans alone, and closing it twice
    // has no further effect.
    close(other);
    close(other);
    EXPECT_TRUE(fans->held);
    close(controller);
    EXPECT_FALSE(fans->held);
    EXPECT_EQ(log(), (std::vector<LogEntry>{line("The app that held the fans disconnected"),
                                            line("Fans back on automatic: clientDisconnected")}));
    capture.clear();
    close(controller);
    EXPECT_TRUE(log().empty());
    EXPECT_TRUE(on([&] { return service->connections().empty(); }));
}

TEST_F(FanControlServiceTest, EventsAreLoggedAndRecordARevertOnlyWhenAManualModeEnded) {
    start();
    const int64_t id = open();
    // Walking allCases brings a newly added event under test too. Each event needs its own
    // full-speed request, because the one before ended the hold.
    for (const FanControlEvent event : FanControlEvent::allCases) {
        send(full, id);
        capture.clear();
        on([&] { service->handle(event); });
        EXPECT_FALSE(fans->held);
        const std::string name(event.rawValue());
        EXPECT_EQ(log(), (std::vector<LogEntry>{line("Event: " + name), line("Fans back on automatic: " + name)}));
        EXPECT_EQ(status().lastRevert->reason, RevertReason::of(event));
        // Again, on automatic: logged as an event, no revert.
        capture.clear();
        on([&] { service->handle(event); });
        EXPECT_EQ(log(), std::vector<LogEntry>{line("Event: " + name)});
    }
}

TEST_F(FanControlServiceTest, ARevertIsRecordedOnceAndAnAutomaticRequestLeavesIt) {
    start();
    const int64_t id = open();
    send(full, id);
    // 16 s is just past the 15 s watchdog. The later automatic request ends no manual mode, so the
    // earlier revert stays readable.
    dispatch.advance(16);
    const auto revert = status().lastRevert;
    ASSERT_TRUE(revert);
    EXPECT_EQ(revert->reason, RevertReason::watchdog);
    capture.clear();
    EXPECT_FALSE(send(automatic, id).refusal);
    EXPECT_EQ(status().lastRevert, revert);
    EXPECT_EQ(log(), std::vector<LogEntry>{line("Request: automatic")});
}

// Two reverts at one clock reading are two reverts: the second one is not taken for the
// first one again.
TEST_F(FanControlServiceTest, TwoRevertsAtTheSameClockReadingAreBothRecorded) {
    start();
    const int64_t id = open();
    send(full, id);
    on([&] { service->handle(FanControlEvent::sleep); });
    send(full, id);
    on([&] { service->handle(FanControlEvent::wake); });
    EXPECT_EQ(status().lastRevert->reason, RevertReason::wake);
    int reverts = 0;
    for (const auto& e : log()) reverts += e.message.starts_with("Fans back on automatic: ");
    EXPECT_EQ(reverts, 2);
}

TEST_F(FanControlServiceTest, AFailedReleaseIsRetriedEachTickAndHoldsOffTheIdleExit) {
    int idles = 0;
    service->idleTimeout = 60;
    service->onIdle = [&] { ++idles; };
    start();
    const int64_t id = open();
    send(full, id);
    capture.clear();
    // The request uses up the first refusal, the ticks at 1 s and 2 s the other two, and the tick
    // at 3 s succeeds. That is why the fans are still held at 2.5 s and free at 3.5 s.
    fans->releaseRefusals = 3;
    // The reply to an automatic request whose release failed names the failure.
    const auto reply = send(automatic, id);
    EXPECT_EQ(reply.refusal, FanControlRefusal::hardwareRejected);
    EXPECT_EQ(reply.mode, automatic);
    EXPECT_EQ(log(), (std::vector<LogEntry>{
                         line("Request: automatic"),
                         line("Couldn't put the fans back on automatic (requested); retrying", LogLevel::error)}));
    close(id);
    capture.clear();
    dispatch.advance(2.5);
    EXPECT_TRUE(fans->held);
    EXPECT_TRUE(on([&] { return service->releasePending(); }));
    dispatch.advance(1);
    EXPECT_FALSE(fans->held);
    EXPECT_FALSE(on([&] { return service->isTicking(); }));
    EXPECT_TRUE(log().empty());  // retries are silent

    // Idle only 60 s after the close, which came while the release was still owed.
    dispatch.advance(55);
    EXPECT_EQ(idles, 0);
    dispatch.advance(5);
    EXPECT_EQ(idles, 1);
}

TEST_F(FanControlServiceTest, AHoldAfterAFailedReleaseIsNotUndoneByTheNextTick) {
    start();
    const int64_t id = open();
    send(full, id);
    fans->releaseRefusals = 1;
    EXPECT_EQ(send(automatic, id).refusal, FanControlRefusal::hardwareRejected);
    ASSERT_TRUE(on([&] { return service->releasePending(); }));
    // The hold that follows succeeds, so nothing is owed any more.
    EXPECT_EQ(send(full, id).refusal, std::nullopt);
    EXPECT_FALSE(on([&] { return service->releasePending(); }));
    // One tick falls in these 1.5 s; a leftover pending release would make it drop the new hold.
    dispatch.advance(1.5);
    EXPECT_TRUE(fans->held);
    EXPECT_EQ(status().mode, full);
}

TEST_F(FanControlServiceTest, ConnectionsSilentPastTheIdleLimitAreClosedUnlessTheyHoldTheFans) {
    // Under the watchdog's 15 s, so a silent holder still holds when the limit has passed.
    service->connectionIdleLimit = 10;
    start();
    std::vector<std::string> closed;
    const auto openNamed = [&](const std::string& name) {
        // The callback outlives this call, so it copies the name. It records the close without
        // reporting it back to the service, so the connection stays registered, and the last check
        // shows it is still not closed twice.
        return on([&] { return service->connectionOpened([&closed, name] { closed.push_back(name); }); });
    };
    const int64_t holder = openNamed("holder"), asking = openNamed("asking");
    openNamed("silent");
    send(full, holder);
    // At the 10 s pass silent has been quiet for the full 10 s, asking for 4 s, and holder is
    // spared because it holds the fans. By 20 s asking has reached 14 s and holder no longer
    // holds.
    dispatch.advance(6);
    on([&] { return service->status(asking); });
    dispatch.advance(5);  // the pass at 10 s
    EXPECT_EQ(closed, std::vector<std::string>{"silent"});
    EXPECT_EQ(log().back(), line("Closing connection 3: no call for 10 s"));
    EXPECT_TRUE(fans->held);
    // The watchdog ends the hold at 15 s; the pass at 20 s finds both idle.
    dispatch.advance(10);
    EXPECT_EQ(closed, (std::vector<std::string>{"silent", "holder", "asking"}));
    EXPECT_FALSE(fans->held);
    dispatch.advance(20);
    EXPECT_EQ(closed.size(), 3u);  // each once
}

TEST_F(FanControlServiceTest, IdleRuleFiresAtTheFirstPassAfterTheTimeoutUnlessSomethingIsOpenOrOwed) {
    struct Case {
        std::string name;
        std::function<void(ServiceHarness&)> keepBusy;
        bool fires;
    };
    const Case cases[] = {
        {"nothing", [](ServiceHarness&) {}, true},
        {"open connection", [](ServiceHarness& f) { f.open(); }, false},
        {"held fans",
         [](ServiceHarness& f) {
             const auto id = f.open();
             f.send(full, id);
             f.close(id);
             f.send(full, f.open());
         },
         false},
        {"pending release",
         [](ServiceHarness& f) {
             // One attempt per tick cannot use up 1000 refusals in 60 s, so the release stays owed
             // throughout.
             f.fans->releaseRefusals = 1000;
             f.on([&] { f.service->handle(FanControlEvent::wake); });
         },
         false},
    };
    for (const auto& c : cases) {
        auto f = std::make_unique<ServiceHarness>();
        int idles = 0;
        f->service->idleTimeout = 60;
        f->service->onIdle = [&] { ++idles; };
        f->start();
        c.keepBusy(*f);
        // Idle time is judged at the 5 s passes: nothing has fired by 59.9 s, and the pass at 60 s
        // falls in the next 0.2 s.
        f->dispatch.advance(59.9);
        EXPECT_EQ(idles, 0) << c.name;
        f->dispatch.advance(0.2);
        EXPECT_EQ(idles, c.fires ? 1 : 0) << c.name;
        if (c.fires) {
            EXPECT_EQ(f->log().back(), line("Idle; exiting until the next connection"));
        }
    }
}

TEST_F(FanControlServiceTest, IdleCountsFromTheLastCloseAndNeverWithoutATimeout) {
    int idles = 0;
    service->onIdle = [&] { ++idles; };
    start();
    dispatch.advance(120);
    EXPECT_EQ(idles, 0);  // no timeout set

    // The clock reads 1120 here. The 120 idle seconds already passed do not count, because the
    // later close restarts the measurement.
    service->idleTimeout = 60;
    const int64_t id = open();
    dispatch.advance(100);
    close(id);  // at 1220; passes at 1225, ..., 1280
    dispatch.advance(59);
    EXPECT_EQ(idles, 0);
    dispatch.advance(2);
    EXPECT_EQ(idles, 1);
}

TEST_F(FanControlServiceTest, UninstallReleasesCancelsTimersAndReports) {
    struct Case {
        int refusals;
        bool held;
        bool expected;
        bool fault;
    };
    // The expected field is what onUninstalled receives. Three refusals are overcome by the final
    // attempts; 1000 are not, which gives false and a fault line. Without a hold nothing needs
    // releasing, so the result is true.
    const Case cases[] = {{0, true, true, false}, {3, true, true, false}, {1000, true, false, true}, {0, false, true, false}};
    for (const auto& c : cases) {
        auto f = std::make_unique<ServiceHarness>();
        bool installed = true;
        std::optional<bool> reported;
        f->service->isInstalled = [&] { return installed; };
        f->service->onUninstalled = [&](bool released) { reported = released; };
        f->start();
        if (c.held) f->send(full, f->open());
        f->fans->releaseRefusals = c.refusals;
        // The file disappears after start, so discovery happens on a timer: the 1 s tick while
        // fans are held, else the 5 s pass.
        installed = false;
        const double before = f->dispatch.now();
        f->dispatch.advance(c.held ? 1 : 5);  // the next tick, or housekeeping pass
        ASSERT_TRUE(reported) << c.refusals;
        EXPECT_EQ(*reported, c.expected);
        EXPECT_FALSE(f->on([&] { return f->service->isTicking() || f->service->isHousekeeping(); }));
        const auto lines = f->log();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back() == line("Stopping with the fans still held", LogLevel::fault), c.fault);
        if (c.held) {
            EXPECT_EQ(f->status().lastRevert->reason, RevertReason::uninstalled);
            // 20 attempts 0.25 s apart after the first failed release.
            if (c.fault) {
                EXPECT_NEAR(f->dispatch.now() - before, 1 + 20 * 0.25, 0.01);
            }
        }
        f->dispatch.advance(30);  // nothing runs any more
        // The 21 refusals used are the tick's own release and the 20 final attempts; 30 s later
        // the count is unchanged because both timers are cancelled.
        EXPECT_EQ(f->fans->releaseRefusals, c.fault ? 1000 - 21 : 0);
    }
}

TEST_F(FanControlServiceTest, TickRulesReleaseWithTheirReason) {
    struct Case {
        std::function<void(FakeFans&)> change;
        double after;
        RevertReason reason;
        std::optional<double> temperature;
    };
    // A condition must last before it ends the hold: first seen at the 1 s tick, it releases 3 s
    // later for temperature and 20 s later for a stalled fan. So the after field is 4 or 21.
    const Case cases[] = {
        {[](FakeFans& f) { f.temperature = 97; }, 4, RevertReason::thermal, 97.0},
        {[](FakeFans& f) { f.temperature.reset(); }, 4, RevertReason::temperatureUnavailable, std::nullopt},
        {[](FakeFans& f) { f.spinning = false; }, 21, RevertReason::fanNotResponding, std::nullopt},
    };
    for (const auto& c : cases) {
        auto f = std::make_unique<ServiceHarness>();
        f->start();
        const auto id = f->open();
        f->send(custom, id);
        c.change(*f->fans);
        // The first tick (1 s) sees the change; heartbeats keep the watchdog quiet meanwhile.
        for (double t = 0; t + 1 < c.after; t += 0.5) {
            f->dispatch.advance(0.5);
            f->beat(1, id);
        }
        // The loop stops one second short of the after value, at 3 s or 20 s, so this check and
        // the next advance pin the release to that exact tick.
        EXPECT_TRUE(f->fans->held);
        f->dispatch.advance(1);
        const auto revert = f->status().lastRevert;
        ASSERT_TRUE(revert);
        EXPECT_EQ(revert->reason, c.reason);
        EXPECT_EQ(revert->temperature, c.temperature);
        EXPECT_FALSE(f->fans->held);
    }
}

TEST_F(FanControlServiceTest, FinalReleaseTriesUpToTheLimitAndLogsTheFault) {
    start();
    send(full, open());
    fans->releaseRefusals = 1000;
    // The refused release here leaves one owed; without that, finalRelease would return true at
    // once and attempt nothing.
    on([&] { service->handle(FanControlEvent::helperStopping); });
    capture.clear();
    const double before = dispatch.now();
    EXPECT_FALSE(on([&] { return service->finalRelease(8, 0.05); }));
    EXPECT_NEAR(dispatch.now() - before, 0.4, 1e-9);
    EXPECT_EQ(log(), std::vector<LogEntry>{line("Stopping with the fans still held", LogLevel::fault)});

    // The release is still owed from the failed call, so two refusals are followed by a successful
    // third attempt, with nothing logged.
    fans->releaseRefusals = 2;
    capture.clear();
    EXPECT_TRUE(on([&] { return service->finalRelease(); }));
    EXPECT_TRUE(log().empty());
    EXPECT_FALSE(on([&] { return service->releasePending(); }));
    // Nothing owed: no wait, no attempt.
    const double now = dispatch.now();
    EXPECT_TRUE(on([&] { return service->finalRelease(); }));
    EXPECT_EQ(dispatch.now(), now);
}
