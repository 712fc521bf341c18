/*
 * Drives a FanControl model against scripted connections, with the clock and the main queue turned
 * by hand. The fixture starts with a ready model on automatic whose first status query is already
 * answered, so that query is call 0 and the next request a test causes is call 1. An answer or
 * failure given to a connection reaches the model once the test runs or advances the queue, which
 * lets a test look at the state before and after a reply. The tests follow requests through
 * replies, heartbeats, lost connections and shutdown.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "Calvane/FanControl/testing/FanControlFakes.hpp"
#include "Platform/Log/Log.hpp"

using namespace calvane;
using namespace calvane::test;
using Setup = FanControl::Setup;
using Choice = FanControl::Choice;

namespace {

const FanLimits fan0{0, 1200, 5800};

FanControlStatus daemon(FanControlMode mode, uint64_t session = 0) { return statusOf({fan0}, std::move(mode), session); }

// The order of the members matters: the model is built from the rig, and the connection exists
// once readyModel has run. `c` stays bound to that first connection, so a test that makes the
// model reconnect must ask the rig again for the current one.
struct Requests : ::testing::Test {
    FanControlRig rig;
    std::unique_ptr<FanControl> model = rig.readyModel(daemon(FanControlMode::automatic));
    FakeConnection& c = rig.connection();

    // Chooses `choice` and answers it with the daemon in `mode`.
    void hold(Choice choice, FanControlMode mode, uint64_t session = 5) {
        model->choose(choice);
        // Fetched after the choice, because choosing may itself open a new connection when the old
        // one was given up. The apply is then the last call on whichever connection is current.
        auto& now = rig.connection();
        now.answer(now.calls.size() - 1, daemon(std::move(mode), session));
        rig.dispatch.runPending();
    }
};

TEST_F(Requests, ChooseDoesNothingUnlessReady) {
    // Three set-ups times three choices, and none may change the shown mode, take a generation
    // number or send anything. The single call counted at the end is the fixture's status query.
    for (auto setup : {FanControl::Setup(FanControl::Setup::notInstalled), FanControl::Setup(FanControl::Setup::needsApproval),
                       FanControl::Setup::makeFailed("x")}) {
        model->setSetup(setup);
        for (auto choice : {Choice::automatic, Choice::fullSpeed, Choice::custom}) model->choose(choice);
        EXPECT_EQ(model->mode(), FanControlMode::automatic);
        EXPECT_EQ(model->generation(), 0);
    }
    EXPECT_EQ(c.calls.size(), 1u);
}

TEST_F(Requests, AnApplyShowsTheModeAtOnceAndHoldsTheHeartbeatWhileManual) {
    int modeSignals = 0;
    QObject::connect(model.get(), &FanControl::modeChanged, [&] { ++modeSignals; });
    // An old message is planted so that the test can see the apply clear it at once, before any
    // reply.
    model->setMessage("old");
    model->choose(Choice::fullSpeed);
    EXPECT_EQ(model->mode(), FanControlMode::fullSpeed);
    EXPECT_FALSE(model->message());
    EXPECT_TRUE(model->isHeartbeatRunning());
    EXPECT_TRUE(model->isActivityHeld());
    EXPECT_EQ(c.request(1)->mode, FanControlMode::fullSpeed);
    c.answer(1, daemon(FanControlMode::fullSpeed, 42));
    rig.dispatch.runPending();
    EXPECT_EQ(modeSignals, 1);  // the equal mode of the reply does not signal
    EXPECT_EQ(model->session(), 42u);

    // The heartbeat's period is pinned from both sides: nothing new after 3.9 s, the first beat at
    // 4.0 s.
    rig.dispatch.advance(3.9);
    EXPECT_EQ(c.calls.size(), 2u);
    rig.dispatch.advance(0.1);  // first tick 4 s after the start
    ASSERT_EQ(c.calls.size(), 3u);
    EXPECT_EQ(c.calls[2].selector, "heartbeat:withReply:");
    EXPECT_EQ(c.calls[2].session, 42u);
    // A heartbeat's reply may bring a new session, and the next beat must carry it: 42 goes out
    // first, 43 comes back, and 43 goes out 4 s later.
    c.answer(2, daemon(FanControlMode::fullSpeed, 43));
    rig.dispatch.advance(4);
    EXPECT_EQ(c.calls.back().session, 43u);

    model->choose(Choice::automatic);
    EXPECT_FALSE(model->isHeartbeatRunning());
    EXPECT_FALSE(model->isActivityHeld());
    // Counted after the automatic request went out, so the 20 s that follow, room for five beats,
    // must add nothing.
    const auto sent = c.calls.size();
    rig.dispatch.advance(20);
    EXPECT_EQ(c.calls.size(), sent);
}

TEST_F(Requests, OnlyTheNewestGenerationsRepliesApply) {
    // The calls are now numbered 1 for this status query, 2 for full speed and 3 for custom.
    model->requestStatus();  // before the applies: dropped
    std::vector<int> completions;
    model->apply(FanControlMode::fullSpeed, [&] { completions.push_back(1); });
    model->apply(FanControlMode::makeCustom({{0, 2000}}), [&] { completions.push_back(2); });
    // Answered newest first. Call 3 sets session 9; the replies to 2 and 1 then arrive late and
    // must change neither mode nor session. The completion of the overtaken apply still runs,
    // hence the order 2, 1: a caller waiting on it is not left hanging.
    c.answer(3, daemon(FanControlMode::makeCustom({{0, 2000}}), 9));
    c.answer(2, daemon(FanControlMode::fullSpeed, 8));
    c.answer(1, daemon(FanControlMode::makeCustom({{0, 3000}}), 7));
    rig.dispatch.runPending();
    EXPECT_EQ(completions, (std::vector<int>{2, 1}));
    EXPECT_EQ(model->mode(), FanControlMode::makeCustom({{0, 2000}}));
    EXPECT_EQ(model->session(), 9u);
}

TEST_F(Requests, UndecodableRepliesAreDroppedButCompleteTheApply) {
    bool done = false;
    model->apply(FanControlMode::fullSpeed, [&] { done = true; });
    // A run of opening braces decodes to no status. The mode stays at full speed because the apply
    // had shown it beforehand, and the session stays 0 because no reply supplied one.
    c.answerRaw(1, FanControlWire::Bytes(70000, '{'));
    rig.dispatch.runPending();
    EXPECT_TRUE(done);
    EXPECT_EQ(model->mode(), FanControlMode::fullSpeed);
    EXPECT_EQ(model->session(), 0u);
}

TEST_F(Requests, AnotherProtocolVersionIsLoggedAndAppliedAllTheSame) {
    LogCapture log;
    // The whole status is compared afterwards, so a differing version must leave the status stored
    // unaltered, session and version included.
    auto s = daemon(FanControlMode::automatic, 3);
    s.protocolVersion = 2;
    model->requestStatus();
    c.answer(1, s);
    rig.dispatch.runPending();
    EXPECT_EQ(model->status(), s);
    bool logged = false;
    for (const auto& e : log.entries())
        logged |= e.category == "fan-control" && e.level == LogLevel::error && e.message == "Helper protocol 2 ≠ 1";
    EXPECT_TRUE(logged);
}

// Each row chooses a mode, then lets the daemon report something through an apply reply or a plain
// status, and checks the mode, message and heartbeat that result. The two routes differ: an apply
// reply may correct the targets shown, while a status naming another manual mode leaves the chosen
// one in place.
TEST_F(Requests, EffectsOfDaemonReplies) {
    const FanControlMode custom = FanControlMode::makeCustom({{0, 2810}});
    struct Case {
        const char* name;
        Choice held;
        FanControlMode daemonMode;
        bool isApplyReply;
        std::optional<FanControlRevert> revert;
        std::optional<FanControlRefusal> refusal;
        FanControlMode expectedMode;
        std::optional<std::string> expectedMessage;
        bool heartbeat;
    };
    const double t = 800000000;  // the hold begins at the rig's wall clock
    // A revert explains the return to automatic if it is dated after the hold began. This one, at
    // t + 10, gives the message with 96.4 shown as 96°; the one at t - 60 belongs to an earlier
    // hold and yields the plain message.
    const FanControlRevert thermal{RevertReason::thermal, Date::fromUnixSeconds(t + 10), 96.4};
    const std::vector<Case> cases = {
        {"thermal revert", Choice::custom, FanControlMode::automatic, false, thermal, {}, FanControlMode::automatic,
         "Back on automatic: the chip reached 96°.", false},
        {"no revert", Choice::custom, FanControlMode::automatic, false, {}, {}, FanControlMode::automatic,
         "Back on automatic.", false},
        {"requested revert", Choice::custom, FanControlMode::automatic, false,
         FanControlRevert{RevertReason::requested, Date::fromUnixSeconds(t + 1), {}}, {}, FanControlMode::automatic,
         "Back on automatic.", false},
        {"revert from before the hold", Choice::custom, FanControlMode::automatic, false,
         FanControlRevert{RevertReason::thermal, Date::fromUnixSeconds(t - 60), 97}, {}, FanControlMode::automatic,
         "Back on automatic.", false},
        {"too hot refusal", Choice::custom, FanControlMode::automatic, true, thermal, FanControlRefusal::tooHot,
         FanControlMode::automatic,
         "The Mac is too hot to slow the fans right now. macOS keeps control until it cools down.", false},
        {"custom reported while full speed shown", Choice::fullSpeed, custom, false, {}, {}, FanControlMode::fullSpeed,
         {}, true},
        {"clamped targets of an apply reply", Choice::custom, FanControlMode::makeCustom({{0, 5800}}), true, {}, {},
         FanControlMode::makeCustom({{0, 5800}}), {}, true},
        {"refusal while staying manual", Choice::fullSpeed, FanControlMode::fullSpeed, false, {},
         FanControlRefusal::hardwareRejected, FanControlMode::fullSpeed,
         "The Mac didn't accept the fan setting, so macOS keeps control.", true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh rig for each row keeps the call numbers fixed and lets no message or hold leak
        // from one row into the next.
        FanControlRig r;
        auto m = r.readyModel(daemon(FanControlMode::automatic));
        auto& conn = r.connection();
        m->choose(k.held);
        r.wallClock += 5;
        auto s = daemon(k.daemonMode, 11);
        s.lastRevert = k.revert;
        s.refusal = k.refusal;
        if (k.isApplyReply) {
            conn.answer(1, s);
        } else {
            // The apply, call 1, is left unanswered here, so what the row sees comes from the
            // status query, call 2, alone.
            m->requestStatus();
            conn.answer(2, s);
        }
        r.dispatch.runPending();
        EXPECT_EQ(m->mode(), k.expectedMode);
        EXPECT_EQ(m->message(), k.expectedMessage);
        EXPECT_EQ(m->isHeartbeatRunning(), k.heartbeat);
    }
}

TEST_F(Requests, AStatusReportingAManualModeIsAdoptedWithoutAHeartbeat) {
    // The model chose nothing itself, so it shows the reported mode but sends no heartbeat for it.
    // Compare the tests above, where the model's own apply starts one.
    model->requestStatus();
    c.answer(1, daemon(FanControlMode::fullSpeed, 4));
    rig.dispatch.runPending();
    EXPECT_EQ(model->mode(), FanControlMode::fullSpeed);
    EXPECT_FALSE(model->isHeartbeatRunning());
}

TEST_F(Requests, NothingSentWhileNotReadyAndAManualModeIsNotLeftShown) {
    hold(Choice::fullSpeed, FanControlMode::fullSpeed);
    model->setSetup(FanControl::Setup::needsApproval);  // leaving ready while manual
    EXPECT_EQ(model->mode(), FanControlMode::automatic);
    EXPECT_FALSE(model->isHeartbeatRunning());

    bool done = false;
    const auto sent = c.calls.size();
    // The completion must have run by the time apply returns, as no queue is turned before the
    // check. A refused apply therefore still reports that it is over.
    model->apply(FanControlMode::fullSpeed, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(c.calls.size(), sent);
    EXPECT_EQ(model->mode(), FanControlMode::automatic);
    EXPECT_FALSE(model->isHeartbeatRunning());
}

TEST_F(Requests, ConnectionErrors) {
    hold(Choice::fullSpeed, FanControlMode::fullSpeed);
    model->requestStatus();
    // Code 4102 ends in a failed set-up with its own text, and the separate message stays empty so
    // that the problem is not told twice.
    c.fail(c.calls.size() - 1, "NSCocoaErrorDomain", 4102);
    rig.dispatch.runPending();
    EXPECT_EQ(model->mode(), FanControlMode::automatic);
    EXPECT_FALSE(model->isHeartbeatRunning());
    EXPECT_FALSE(model->message());
    EXPECT_EQ(model->setup(),
              FanControl::Setup::makeFailed("The fan helper isn't signed by Calvane's developer, so Calvane won't use it."));

    for (const auto state : {ServiceStatus::enabled, ServiceStatus::requiresApproval}) {
        FanControlRig r;
        auto m = r.readyModel(daemon(FanControlMode::automatic));
        // The service's state changes behind the model's back after it became ready. With code
        // 4099 the model must read it again: still enabled means the helper can't be reached,
        // while a missing approval explains the failure and needs no message.
        r.service->state = state;
        m->requestStatus();
        r.connection().fail(1, "NSCocoaErrorDomain", 4099);
        r.dispatch.runPending();
        if (state == ServiceStatus::enabled) {
            EXPECT_EQ(m->message(), "Calvane can't reach the fan helper. The fans stay on automatic.");
        } else {
            EXPECT_FALSE(m->message());
            EXPECT_EQ(m->setup(), FanControl::Setup::needsApproval);
        }
    }
}

// The daemon went away while it held the fans: nothing is known until a new connection's
// status tells, so the mode stays until then. A call in flight fails as interrupted first.
TEST_F(Requests, ALostConnectionWhileManualReconnectsAndShowsAutomaticOnlyOnceAStatusSaysSo) {
    for (const bool callInFlight : {false, true}) {
        SCOPED_TRACE(callInFlight ? "a heartbeat in flight" : "idle");
        FanControlRig r;
        auto m = r.readyModel(daemon(FanControlMode::automatic));
        auto& lost = r.connection();
        m->choose(Choice::fullSpeed);
        lost.answer(1, daemon(FanControlMode::fullSpeed, 5));
        r.dispatch.runPending();
        if (callInFlight) {
            r.dispatch.advance(4);
            // The failed call comes before the interruption. It must not by itself drop the mode
            // or open a connection of its own, or the count of two connections below would not
            // hold.
            lost.fail(lost.calls.size() - 1, "NSCocoaErrorDomain", 4097);
        }
        lost.interrupt();
        r.dispatch.runPending();
        EXPECT_EQ(m->mode(), FanControlMode::fullSpeed);
        EXPECT_FALSE(m->message());
        EXPECT_TRUE(m->isHeartbeatRunning());
        ASSERT_EQ(r.connections.size(), 2u);
        auto& again = r.connection();
        // The new connection opens with a question, not with a repeated apply: the model must
        // learn what the daemon is doing before it shows anything else.
        ASSERT_EQ(again.selectors(), std::vector<std::string>{"statusWithReply:"});

        again.answer(0, daemon(FanControlMode::automatic));  // a daemon started anew
        r.dispatch.runPending();
        EXPECT_EQ(m->mode(), FanControlMode::automatic);
        EXPECT_FALSE(m->isHeartbeatRunning());
        EXPECT_EQ(m->message(), "Back on automatic: the fan helper restarted.");
    }
}

// The connection made after a loss is lost too before its status came: the daemon cannot be
// reached, so the model gives up to automatic and says so instead of reconnecting for ever.
TEST_F(Requests, ASecondLossBeforeAnyReplyGivesUpToAutomatic) {
    hold(Choice::fullSpeed, FanControlMode::fullSpeed);
    c.interrupt();
    rig.dispatch.runPending();
    ASSERT_EQ(rig.connections.size(), 2u);
    auto& again = rig.connection();
    again.fail(0, "NSCocoaErrorDomain", 4097);  // the status call cut off first
    again.interrupt();
    rig.dispatch.runPending();
    EXPECT_EQ(model->mode(), FanControlMode::automatic);
    EXPECT_FALSE(model->isHeartbeatRunning());
    EXPECT_EQ(model->message(), "Calvane can't reach the fan helper. The fans stay on automatic.");
    EXPECT_FALSE(model->hasConnection());
    // Still two connections: the first one and the single attempt to replace it. A third would
    // mean that each loss starts another try.
    EXPECT_EQ(rig.connections.size(), 2u);
}

TEST_F(Requests, AFailedReconnectionGivesUpOnceAndOnlyTheCurrentConnectionCounts) {
    hold(Choice::fullSpeed, FanControlMode::fullSpeed);
    c.interrupt();
    rig.dispatch.runPending();
    auto& again = rig.connection();
    // The failure and the invalidation both report the same loss. Giving up must happen once, and
    // the second report must not start a new connection.
    again.fail(0, "NSCocoaErrorDomain", 4099);
    again.invalidate();
    rig.dispatch.runPending();
    EXPECT_EQ(model->mode(), FanControlMode::automatic);
    EXPECT_EQ(model->message(), "Calvane can't reach the fan helper. The fans stay on automatic.");
    EXPECT_FALSE(model->hasConnection());
    EXPECT_EQ(rig.connections.size(), 2u);  // no endless reconnecting

    // The next request reconnects; late news of the old connections leaves the new one alone.
    hold(Choice::fullSpeed, FanControlMode::fullSpeed);
    ASSERT_EQ(rig.connections.size(), 3u);
    c.invalidate();
    // Code 4102 on the current connection would turn the set-up into a failure, as
    // ConnectionErrors shows. Coming from the first connection it must be ignored, so the set-up
    // is still ready.
    c.fail(0, "NSCocoaErrorDomain", 4102);
    rig.dispatch.runPending();
    EXPECT_TRUE(model->hasConnection());
    EXPECT_EQ(model->mode(), FanControlMode::fullSpeed);
    EXPECT_EQ(model->setup(), FanControl::Setup::ready);
}

// Sleep, or the set-up leaving ready, stops the heartbeat at once; an apply reply that still
// reports a manual mode afterwards takes that mode and starts the heartbeat again.
TEST_F(Requests, AnApplyReplyReportingAManualModeRestartsAStoppedHeartbeat) {
    const std::vector<std::pair<const char*, std::function<void(FanControl&)>>> stops = {
        {"sleep", [](FanControl& m) { m.systemWillSleep(); }},
        {"set-up left and read again",
         [](FanControl& m) {
             // Leaving ready drops the manual mode and stops the heartbeat, and returning to ready
             // does not bring them back. The apply sent before is still unanswered, and its reply
             // does that.
             m.setSetup(Setup::needsApproval);
             m.setSetup(Setup::ready);
         }},
    };
    for (const auto& [name, stop] : stops) {
        SCOPED_TRACE(name);
        FanControlRig r;
        auto m = r.readyModel(daemon(FanControlMode::automatic));
        auto& conn = r.connection();
        m->choose(Choice::fullSpeed);
        stop(*m);
        ASSERT_FALSE(m->isHeartbeatRunning());
        conn.answer(1, daemon(FanControlMode::fullSpeed, 6));
        r.dispatch.runPending();
        EXPECT_EQ(m->mode(), FanControlMode::fullSpeed);
        EXPECT_TRUE(m->isHeartbeatRunning());
        // One full period later the last call must be a heartbeat with the session of the reply,
        // 6, which shows that the timer really runs again.
        r.dispatch.advance(4);
        EXPECT_EQ(conn.calls.back().selector, "heartbeat:withReply:");
        EXPECT_EQ(conn.calls.back().session, 6u);
    }
}

TEST_F(Requests, ShutdownOnAutomaticSendsNothing) {
    const auto sent = c.calls.size();
    // With nothing held there is no request to wait for, and shutdown leaves the connection open
    // too.
    model->shutdown();
    EXPECT_EQ(c.calls.size(), sent);
    EXPECT_FALSE(c.invalidated);
}

// The wait's limit and what ended it are the model's; only its lower bound is the clock's.
TEST_F(Requests, ShutdownWhileManualAsksForAutomaticAndWaitsAtMostOneSecond) {
    using QuitWait = FanControlRig::QuitWait;
    hold(Choice::fullSpeed, FanControlMode::fullSpeed);
    // Shutdown blocks until its request is answered or the limit passes, so the test can't answer
    // by hand in between. The automatic reply stands ready beforehand.
    c.autoReply = [](const FakeConnection::Call&) { return daemon(FanControlMode::automatic); };
    model->shutdown();
    EXPECT_EQ(rig.quitWaits, (std::vector<QuitWait>{{1.0, true}}));  // the answer ended it
    EXPECT_EQ(c.request(c.calls.size() - 1)->mode, FanControlMode::automatic);
    EXPECT_TRUE(c.invalidated);
    EXPECT_EQ(model->mode(), FanControlMode::automatic);
    EXPECT_FALSE(model->isHeartbeatRunning());

    FanControlRig silent;
    auto m = silent.readyModel(daemon(FanControlMode::automatic));
    // Choosing custom shows a manual mode without any reply, which is enough to make shutdown ask
    // for automatic and wait. No reply is set up here, so the wait runs to its limit and the mode
    // still ends on automatic.
    m->choose(Choice::custom);
    const auto start = std::chrono::steady_clock::now();
    m->shutdown();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(silent.quitWaits, (std::vector<QuitWait>{{1.0, false}}));  // the limit ended it
    // Real time is measured here. The bound is 990 ms rather than 1000 to leave a little room for
    // timer rounding.
    EXPECT_GE(took, std::chrono::milliseconds(990));
    EXPECT_EQ(m->mode(), FanControlMode::automatic);
}

}  // namespace
