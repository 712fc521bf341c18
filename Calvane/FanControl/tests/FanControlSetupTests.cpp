/*
 * Follows the helper from creation through registration, approval, status and custom speeds to
 * removal, with a fake service and fake connections in place of the system's. The service's state
 * decides the set-up, and a ready set-up leads to a status query, whose fan limits a custom
 * request needs before it can be sent. Timers and replies move when a test advances or runs the
 * rig's queue, so delays are checked to the fraction of a second without waiting. Connections
 * number their calls from 0, in the order the model sent them.
 */
#include <gtest/gtest.h>

#include <array>

#include "Calvane/FanControl/testing/FanControlFakes.hpp"
#include "Platform/Defaults/UserDefaults.hpp"

using namespace calvane;
using namespace calvane::test;
using Setup = FanControl::Setup;

namespace {

const FanLimits firstFan{0, 1200, 5800};
// Without a stored speed this fan's custom target is 1300 + 0.35 × 4800 = 2980, and the first
// fan's is 2810.
const FanLimits secondFan{1, 1300, 6100};

TEST(FanControlSetup, UnavailableWhenAnyConditionFailsAndThenDoesNothing) {
    struct Case {
        const char* name;
        // Gets both the services and the rig, since three conditions are values in the services
        // while the property list is a file in the rig's folder. It runs before the model is
        // built, because the constructor already decides on unavailable.
        std::function<void(FanControlServices&, FanControlRig&)> change;
    };
    const std::vector<Case> cases = {
        {"helper management off", [](auto& s, auto&) { s.managesHelper = false; }},
        {"Intel Mac", [](auto& s, auto&) { s.isIntelMac = true; }},
        {"no bundle identifier", [](auto& s, auto&) { s.bundleIdentifier.reset(); }},
        {"no property list",
         [](auto&, auto& rig) { std::filesystem::remove_all(rig.folder.path() / "Calvane.app/Contents/Library"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FanControlRig rig;
        // The service itself is enabled, so the changed condition is the one thing that can keep
        // the model from being ready.
        rig.service->state = ServiceStatus::enabled;
        auto services = rig.services();
        c.change(services, rig);
        FanControl model(services);
        EXPECT_EQ(model.setup(), Setup::unavailable);
        EXPECT_FALSE(model.hasService());
        model.refreshSetup();
        model.setUp();
        bool done = false;
        // The completion must run even though there is nothing to remove, and before removeHelper
        // returns, since the queue is not turned here.
        model.removeHelper([&](const auto&) { done = true; });
        EXPECT_TRUE(done);
        EXPECT_EQ(model.setup(), Setup::unavailable);
        // The three counters only grow, so a sum of 0 proves that refreshing, setting up and
        // removing left the service alone, even for reading its status.
        EXPECT_EQ(rig.service->statusReads + rig.service->registers + rig.service->unregisters, 0);
        EXPECT_TRUE(rig.connections.empty());
    }
}

TEST(FanControlSetup, CreationRegistersNothingAndConnectsNowhere) {
    FanControlRig rig;
    FanControl model(rig.services());
    EXPECT_EQ(model.setup(), Setup::notInstalled);
    EXPECT_EQ(model.mode(), FanControlMode::automatic);
    EXPECT_FALSE(model.status());
    // The status is not read either: not installed is what the model assumes until the first
    // refresh.
    EXPECT_EQ(rig.service->statusReads + rig.service->registers, 0);
    EXPECT_TRUE(rig.connections.empty());
}

TEST(FanControlSetup, ServiceStatusMapsToSetupAndEnabledAsksForStatusEachTime) {
    // The last row casts a number that matches none of the other rows, to check that an unfamiliar
    // state falls back to not installed rather than to ready.
    const std::vector<std::pair<ServiceStatus, Setup::Case>> table = {
        {ServiceStatus::enabled, Setup::ready},
        {ServiceStatus::requiresApproval, Setup::needsApproval},
        {ServiceStatus::notRegistered, Setup::notInstalled},
        {ServiceStatus::notFound, Setup::notInstalled},
        {static_cast<ServiceStatus>(17), Setup::notInstalled},
    };
    for (const auto& [state, expected] : table) {
        FanControlRig rig;
        rig.service->state = state;
        FanControl model(rig.services());
        int changes = 0;
        QObject::connect(&model, &FanControl::setupChanged, [&] { ++changes; });
        model.refreshSetup();
        // The second refresh finds the same state. It must not signal again, yet when enabled it
        // must query again, hence one change but two queries.
        model.refreshSetup();
        EXPECT_EQ(model.setup().value, expected);
        EXPECT_EQ(changes, expected == Setup::notInstalled ? 0 : 1);  // an equal write does not signal
        const std::size_t queries = expected == Setup::ready ? 2 : 0;
        // The rig has no connection to return unless one was made, so its absence is counted as no
        // calls.
        EXPECT_EQ(rig.connections.empty() ? 0 : rig.connection().calls.size(), queries);
        if (queries) {
            EXPECT_EQ(rig.connection().selectors(), std::vector<std::string>(2, "statusWithReply:"));
            EXPECT_EQ(rig.connection().requirement, FanControlIdentity::helperRequirement());
            EXPECT_TRUE(rig.connection().resumed);
        }
    }
}

TEST(FanControlSetup, SetUpPaths) {
    {  // from a translocated or read-only copy: nothing registered
        FanControlRig rig;
        rig.locationUnsafe = true;
        FanControl model(rig.services());
        model.setUp();
        EXPECT_EQ(model.setup(), Setup::makeFailed("Drag Calvane into your Applications folder and open it from there."));
        EXPECT_EQ(rig.service->registers, 0);
    }
    {  // no location test given: fails closed
        // Without a way to test the location the model can't tell whether registering would work,
        // so it must refuse, just as for a copy in the wrong place.
        FanControlRig rig;
        auto services = rig.services();
        services.isTranslocatedOrReadOnly = nullptr;
        FanControl model(services);
        model.setUp();
        EXPECT_EQ(model.setup().value, Setup::failed);
        EXPECT_EQ(rig.service->registers, 0);
    }
    {  // registered but not found afterwards (the error only logged)
        FanControlRig rig;
        // Registration fails and the service is still not found when read afterwards. The text
        // shown is advice for the user and does not contain the error's own words.
        rig.service->registerError = ServiceManagementError{"no launcher"};
        FanControl model(rig.services());
        model.setUp();
        EXPECT_EQ(model.setup(), Setup::makeFailed("macOS didn't register the fan helper. Move Calvane to the "
                                                   "Applications folder and try again."));
    }
    {  // approval needed: Login Items once and the poll
        FanControlRig rig;
        // The fake changes to this state when register is called, so the model finds it on the
        // reading that follows.
        rig.service->stateAfterRegister = ServiceStatus::requiresApproval;
        FanControl model(rig.services());
        model.setUp();
        EXPECT_EQ(model.setup(), Setup::needsApproval);
        EXPECT_EQ(rig.service->loginItemsOpened, 1);
        EXPECT_TRUE(model.isApprovalPolling());
    }
    {  // already enabled: ready and a status query
        FanControlRig rig;
        rig.service->stateAfterRegister = ServiceStatus::enabled;
        FanControl model(rig.services());
        model.setUp();
        EXPECT_EQ(model.setup(), Setup::ready);
        EXPECT_EQ(rig.service->loginItemsOpened, 0);
        EXPECT_EQ(rig.connection().selectors(), std::vector<std::string>{"statusWithReply:"});
    }
}

TEST(FanControlSetup, ApprovalPollRefreshesEveryTwoSecondsUntilApproved) {
    FanControlRig rig;
    rig.service->state = ServiceStatus::requiresApproval;
    FanControl model(rig.services());
    model.refreshSetup();
    model.startApprovalPoll();
    // Taken after the first refresh, so the numbers below count the poll's rounds alone.
    const int before = rig.service->statusReads;
    rig.dispatch.advance(1.9);
    EXPECT_EQ(rig.service->statusReads, before);
    rig.dispatch.advance(0.1);
    EXPECT_EQ(rig.service->statusReads, before + 1);
    // Four more seconds bring two more rounds, three in all. The round after approval is the
    // fourth and last: it finds the helper enabled, ends the poll, and the following 20 s add no
    // reading.
    rig.dispatch.advance(4);
    EXPECT_EQ(rig.service->statusReads, before + 3);
    rig.service->state = ServiceStatus::enabled;
    rig.dispatch.advance(2);
    EXPECT_EQ(model.setup(), Setup::ready);
    EXPECT_FALSE(model.isApprovalPolling());
    rig.dispatch.advance(20);
    EXPECT_EQ(rig.service->statusReads, before + 4);
}

TEST(FanControlSetup, ApprovalPollEndsAfter150RoundsAndOnlyOneRuns) {
    FanControlRig rig;
    rig.service->state = ServiceStatus::requiresApproval;
    FanControl model(rig.services());
    model.startApprovalPoll();
    // The second start comes 1 s after the first, which puts the two polls' rounds at different
    // moments: a surviving first poll would show up as extra readings.
    rig.dispatch.advance(1);
    model.startApprovalPoll();  // replaces the first
    const int before = rig.service->statusReads;
    // 299.5 s hold 149 whole rounds of 2 s. One second later the round at 300 s has run too,
    // making 150, the limit. If the first poll were still going, its rounds would be counted on
    // top.
    rig.dispatch.advance(299.5);
    EXPECT_EQ(rig.service->statusReads, before + 149);  // only the second poll's rounds
    rig.dispatch.advance(1);
    EXPECT_EQ(rig.service->statusReads, before + 150);
    EXPECT_FALSE(model.isApprovalPolling());
    rig.dispatch.advance(100);
    EXPECT_EQ(rig.service->statusReads, before + 150);
    // Running out of rounds is not an error: the set-up still says approval is needed, and no
    // message appears.
    EXPECT_EQ(model.setup(), Setup::needsApproval);
    EXPECT_FALSE(model.message());
}

TEST(FanControlSetup, LoadCustomRPM) {
    struct Case {
        const char* name;
        json::Value stored;
        FanSpeeds expected;
    };
    // Bad values and bad keys are treated differently. One value that is text or a Boolean
    // discards the whole dictionary, whereas a key that is no whole index costs just its own
    // entry. The keys "1" and "+1" both mean index 1, and 2000, the first given, stays.
    const std::vector<Case> cases = {
        {"none stored", nullptr, {}},
        {"not a dictionary", json::Value::array({1, 2}), {}},
        {"one value is text", {{"0", 2400}, {"1", "fast"}}, {}},
        {"one value is a Boolean", {{"0", 2400}, {"1", true}}, {}},
        {"a key that is not a number is skipped", {{"0", 2400}, {"left", 3000}}, {{0, 2400}}},
        {"signs and the first of equal indices", {{"1", 2000}, {"+1", 2500}, {"-2", 10}}, {{1, 2000}, {-2, 10}}},
        {"overflow and spaces are skipped", {{"99999999999999999999", 1}, {" 3", 1}, {"4", 3100.5}}, {{4, 3100.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UserDefaults defaults;
        // A null row stores nothing at all, to test a missing key rather than a stored null.
        if (!c.stored.is_null()) defaults.set(c.stored, FanControl::customRPMKey);
        EXPECT_EQ(FanControl::loadCustomRPM(&defaults), c.expected);
    }
    EXPECT_TRUE(FanControl::loadCustomRPM(nullptr).empty());
}

TEST(FanControlSetup, CustomTargetsClampStoredSpeedsAndDefaultToAThirdOfTheRange) {
    FanControlRig rig;
    UserDefaults defaults;
    {
        FanControl model(rig.services(&defaults));
        EXPECT_TRUE(model.customTargets().empty());  // no status
    }
    // The last two entries are deliberately odd. A second fan 0 with the range 300 to 1000 would
    // give 545, so 2810 shows that the first entry counts. Fan 2 has its limits reversed, 5000 to
    // 4000, and must end at its maximum, 4000.
    auto model = rig.readyModel(statusOf({firstFan, secondFan, {0, 300, 1000}, {2, 5000, 4000}}), &defaults);
    EXPECT_EQ(model->customTargets(), (FanSpeeds{{0, 2810}, {1, 1300 + 0.35 * 4800}, {2, 4000}}));
    model->setCustomRPM(0, 9000);
    model->setCustomRPM(1, 100);
    // Clamping happens when the targets are worked out: 9000 becomes 5800 and 100 becomes 1300.
    // The stored values stay as the user gave them, which the reloaded model confirms, so they can
    // be fitted afresh to whatever limits a status reports.
    EXPECT_EQ(model->customTargets(), (FanSpeeds{{0, 5800}, {1, 1300}, {2, 4000}}));
    // Stored as given, keys in decimal text.
    EXPECT_EQ(*defaults.dictionaryForKey(FanControl::customRPMKey), (json::Value{{"0", 9000.0}, {"1", 100.0}}));
    FanControl reloaded(rig.services(&defaults));
    EXPECT_EQ(reloaded.customRPM(), (FanSpeeds{{0, 9000}, {1, 100}}));
}

TEST(FanControlSetup, SliderMovesInCustomModeSendOneRequestAfterTheLast) {
    FanControlRig rig;
    auto model = rig.readyModel(statusOf({firstFan, secondFan}));
    auto& c = rig.connection();
    int writes = 0;
    QObject::connect(model.get(), &FanControl::customRPMChanged, [&] { ++writes; });

    model->setCustomRPM(0, 2000);  // automatic: only stored
    model->setCustomRPM(0, 2000);
    EXPECT_EQ(writes, 2);  // every write writes
    rig.dispatch.advance(1);
    EXPECT_EQ(c.calls.size(), 1u);

    model->choose(FanControl::Choice::custom);
    ASSERT_EQ(c.calls.size(), 2u);
    EXPECT_EQ(c.request(1)->mode, FanControlMode::makeCustom({{0, 2000}, {1, 2980}}));
    // Each move comes 0.1 s after the one before and starts the delay again, so the first two are
    // never sent on their own.
    for (double rpm : {2100, 2200, 2300}) {
        model->setCustomRPM(1, rpm);
        rig.dispatch.advance(0.1);
    }
    EXPECT_EQ(c.calls.size(), 2u);
    // The loop already let 0.1 s pass after the last move, so this reaches 0.249 s and the next
    // step 0.251 s. The request must go out between the two, at a delay of 0.25 s, and carry just
    // the last speed, 2300.
    rig.dispatch.advance(0.149);
    EXPECT_EQ(c.calls.size(), 2u);
    rig.dispatch.advance(0.002);
    ASSERT_EQ(c.calls.size(), 3u);
    EXPECT_EQ(c.request(2)->mode, FanControlMode::makeCustom({{0, 2000}, {1, 2300}}));

    model->choose(FanControl::Choice::fullSpeed);
    // In full speed a slider move is stored but must not send a custom request, which would take
    // the fans out of the mode just chosen. The fourth call is the full-speed apply.
    model->setCustomRPM(1, 2500);
    rig.dispatch.advance(1);
    EXPECT_EQ(c.calls.size(), 4u);  // full speed only, no custom after it
}

TEST(FanControlSetup, CustomBeforeAnyStatusAsksForOneAndNeverSendsAnEmptyMap) {
    FanControlRig rig;
    rig.service->state = ServiceStatus::enabled;
    FanControl model(rig.services());
    model.refreshSetup();
    auto& c = rig.connection();
    // Without a status the model knows no fans or limits and has no targets to send. It asks again
    // instead of applying, and the answer to that query then sends the custom request by itself.
    model.choose(FanControl::Choice::custom);  // the first query is still unanswered
    ASSERT_EQ(c.selectors(), (std::vector<std::string>{"statusWithReply:", "statusWithReply:"}));
    c.answer(1, statusOf({firstFan}));
    rig.dispatch.runPending();
    ASSERT_EQ(c.calls.size(), 3u);
    EXPECT_EQ(c.request(2)->mode, FanControlMode::makeCustom({{0, 2810}}));

    // Here a status is known but lists no fans. Asking again would not help, so choosing custom
    // sends nothing: neither a query nor an apply with an empty map.
    auto empty = rig.readyModel(statusOf({}));
    empty->choose(FanControl::Choice::custom);
    EXPECT_EQ(rig.connection().calls.size(), 1u);  // only the first status query
}

// Custom without a status first asks for one; a later choice overtakes it, and so does a
// second click on Custom, so no status answered afterwards sends a custom request.
TEST(FanControlSetup, ACustomChoiceWaitingForTheStatusIsOvertakenByALaterChoice) {
    // A row gives the choices made after the first Custom and the order in which the calls are
    // answered. The order matters because a late status could either revive the abandoned custom
    // choice or overwrite the newer mode.
    struct Case {
        const char* name;
        std::vector<FanControl::Choice> choices;  // after Custom, before any status
        std::vector<std::size_t> answerOrder;     // the calls answered, in this order
        std::vector<std::string> expectedRequests;
        FanControlMode expectedMode;
    };
    using C = FanControl::Choice;
    const FanControlMode custom = FanControlMode::makeCustom({{0, 2810}});
    // Calls: 0 the set-up's status query, 1 Custom's status query, 2 the next choice.
    const std::vector<Case> cases = {
        {"automatic, its reply, then the statuses", {C::automatic}, {2, 0, 1}, {"automatic"}, FanControlMode::automatic},
        {"automatic, the statuses, then its reply", {C::automatic}, {0, 1, 2}, {"automatic"}, FanControlMode::automatic},
        {"full speed, the later status first", {C::fullSpeed}, {2, 1, 0}, {"full speed"}, FanControlMode::fullSpeed},
        {"custom twice", {C::custom}, {0, 1, 2, 3}, {"custom"}, custom},
        {"custom twice, the second answered first", {C::custom}, {2, 1, 0, 3}, {"custom"}, custom},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        FanControlRig rig;
        rig.service->state = ServiceStatus::enabled;
        FanControl model(rig.services());
        model.refreshSetup();
        auto& c = rig.connection();
        model.choose(C::custom);
        for (const auto choice : k.choices) model.choose(choice);
        for (const auto i : k.answerOrder) {
            if (i >= c.calls.size()) continue;  // a custom request that the answers brought
            // A status query carries no request, so it is answered as a daemon on automatic with
            // session 0. An apply is answered with its own mode and session 4, as a daemon that
            // accepted it.
            const auto request = c.request(i);
            c.answer(i, statusOf({firstFan}, request ? request->mode : FanControlMode::automatic, request ? 4 : 0));
            rig.dispatch.runPending();
        }
        // Gathers the applies in the order sent, using the mode's value as an index into the
        // names. Comparing the whole list also catches a custom request sent twice, which the
        // final mode alone would not reveal.
        std::vector<std::string> applied;
        for (std::size_t i = 0; i < c.calls.size(); ++i)
            if (c.calls[i].selector == "apply:withReply:")
                applied.push_back(std::array{"automatic", "full speed", "custom"}[c.request(i)->mode.value]);
        EXPECT_EQ(applied, k.expectedRequests);
        EXPECT_EQ(model.mode(), k.expectedMode);
    }
}

TEST(FanControlSetup, RemovalAsksForAutomaticAndWaitsForItsAnswerBeforeUnregistering) {
    FanControlRig rig;
    auto model = rig.readyModel(statusOf({firstFan}));
    auto& c = rig.connection();
    model->choose(FanControl::Choice::fullSpeed);
    c.answer(1, statusOf({firstFan}, FanControlMode::fullSpeed, 7));
    rig.dispatch.runPending();

    // The outer optional tells whether the completion has run, the inner one whether it brought an
    // error. An outer value holding an empty inner one is therefore success.
    std::optional<std::optional<ServiceManagementError>> outcome;
    model->removeHelper([&](const auto& error) { outcome = error; });
    ASSERT_EQ(c.calls.size(), 3u);
    EXPECT_EQ(c.request(2)->mode, FanControlMode::automatic);
    // Turning the queue before the answer shows that the removal really waits for the daemon's
    // reply. Unregistering sooner could take the helper away while it still holds the fans.
    rig.dispatch.runPending();
    EXPECT_EQ(rig.service->unregisters, 0);
    c.answer(2, statusOf({firstFan}));
    rig.dispatch.runPending();
    EXPECT_EQ(rig.service->unregisters, 1);
    EXPECT_TRUE(c.invalidated);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(*outcome);  // no error
    EXPECT_FALSE(model->status());
    EXPECT_FALSE(model->message());
    EXPECT_EQ(model->setup(), Setup::notInstalled);
}

TEST(FanControlSetup, FailedUnregistrationIsShownAndTheStatusClearedAllTheSame) {
    FanControlRig rig;
    auto model = rig.readyModel(statusOf({firstFan}));
    rig.service->unregisterError = ServiceManagementError{"Operation not permitted"};
    // Keeps the service's answer back, so that the test can look at the time between the call and
    // its outcome.
    rig.service->answerUnregisterAtOnce = false;
    std::optional<std::optional<ServiceManagementError>> outcome;
    model->removeHelper([&](const auto& error) { outcome = error; });
    EXPECT_EQ(rig.service->unregisters, 1);  // automatic: no request first
    rig.dispatch.runPending();
    EXPECT_FALSE(outcome);
    // The service answers now, but the model handles it on the main queue, so the outcome is
    // checked after the next run.
    rig.service->pendingUnregisters.front()(rig.service->unregisterError);
    rig.dispatch.runPending();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, rig.service->unregisterError);
    EXPECT_EQ(model->message(), "Couldn't remove the fan helper: Operation not permitted");
    EXPECT_FALSE(model->status());
}

// A fresh model (the removal mode's) learns from the status it asked for that the daemon
// holds the fans for another client, and so sends automatic before unregistering.
TEST(FanControlSetup, RefreshReportsWhenItsStatusQueryIsOverSoAFreshModelRemovesAfterIt) {
    FanControlRig rig;
    rig.service->state = ServiceStatus::notRegistered;
    auto model = std::make_unique<FanControl>(rig.services());
    int over = 0;
    // A service that is not registered causes no query, so there is nothing to wait for and the
    // callback runs before refreshSetup returns.
    model->refreshSetup([&] { ++over; });  // no query: at once
    EXPECT_EQ(over, 1);

    rig.service->state = ServiceStatus::enabled;
    model->refreshSetup([&] { ++over; });
    auto& c = rig.connection();
    // The query has been sent but not answered. Running the queue must leave the count at 1, as
    // the callback marks the end of the query and not its start.
    rig.dispatch.runPending();
    EXPECT_EQ(over, 1);
    c.answer(0, statusOf({firstFan}, FanControlMode::makeCustom({{0, 2400}}), 3));
    rig.dispatch.runPending();
    EXPECT_EQ(over, 2);
    // The manual mode was learnt from the status alone. Without waiting for it, the model would
    // still think it was on automatic and would unregister at once, leaving out the request for
    // automatic checked below.
    EXPECT_TRUE(model->mode().isManual());

    model->removeHelper();
    ASSERT_EQ(c.calls.size(), 2u);
    EXPECT_EQ(c.request(1)->mode, FanControlMode::automatic);
    EXPECT_EQ(rig.service->unregisters, 0);
    c.answer(1, statusOf({firstFan}));
    rig.dispatch.runPending();
    EXPECT_EQ(rig.service->unregisters, 1);
}

TEST(FanControlSetup, SleepDropsAManualModeWithoutARequestAndWakeRefreshes) {
    FanControlRig rig;
    // Declared before the model, so it outlives it: the model is given a plain pointer to the hub.
    PowerHub power;
    rig.service->state = ServiceStatus::enabled;
    auto services = rig.services();
    services.power = &power;
    auto model = std::make_unique<FanControl>(services);
    model->refreshSetup();
    auto& c = rig.connection();
    c.answer(0, statusOf({firstFan}));
    rig.dispatch.runPending();

    power.post(PowerEvent::willSleep);  // on automatic: nothing
    rig.dispatch.runPending();
    EXPECT_FALSE(model->message());

    model->choose(FanControl::Choice::fullSpeed);
    power.post(PowerEvent::willSleep);
    EXPECT_TRUE(model->mode().isManual());  // delivered on the main queue
    rig.dispatch.runPending();
    EXPECT_EQ(model->mode(), FanControlMode::automatic);
    EXPECT_FALSE(model->isHeartbeatRunning());
    EXPECT_EQ(model->message(), "Back on automatic: the Mac went to sleep.");
    // The two calls are the first status query and the full-speed apply. Going to sleep adds no
    // request for automatic; the model just drops the mode and its heartbeat.
    EXPECT_EQ(c.calls.size(), 2u);

    power.post(PowerEvent::didWake);
    rig.dispatch.runPending();
    EXPECT_EQ(c.calls.size(), 3u);
    EXPECT_EQ(c.calls[2].selector, "statusWithReply:");

    // Nothing is checked after this: the test passes if posting to the hub and running the queue
    // do not reach the destroyed model.
    model.reset();  // its observers go with it
    power.post(PowerEvent::willSleep);
    rig.dispatch.runPending();
}

}  // namespace
