// The fan-control developer modes' pieces: the status line, the SMC's fan modes, the forced
// models of the snapshot, the set-up and removal over a fake launcher and daemon, and the
// sleep/wake check's lines.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "Calvane/DeveloperModes/FanControlSetupModes.hpp"
#include "Calvane/DeveloperModes/FanControlSnapshot.hpp"
#include "Calvane/DeveloperModes/FanControlStatusText.hpp"
#include "Calvane/DeveloperModes/SMCModes.hpp"
#include "Calvane/DeveloperModes/SleepWakeCheck.hpp"
#include "Calvane/FanControl/testing/FanControlFakes.hpp"
#include "CalvaneCore/tests/SMCTestSupport.hpp"

using namespace calvane;
using calvane::testing::flt;
using calvane::testing::fpe2;
using calvane::testing::MemoryKeySource;
using calvane::testing::ui8;
using Setup = FanControl::Setup;

namespace {

// Fills in only the fans; the rest keeps its defaults, which describeStatus prints as protocol 1,
// supported, automatic, no temperature and no revert. The fourth value is the current speed: fan 1
// has 1250 there and reads "fan 1 1250 rpm".
FanControlStatus twoFans() {
    FanControlStatus s;
    s.fans = {{0, 1200, 5000, 1200, std::nullopt}, {1, 1200, 5000, 1250, std::nullopt}};
    return s;
}

TEST(DescribeStatus, TwoFansOnAutomaticWithoutTemperatureOrRevert) {
    EXPECT_EQ(describeStatus(twoFans()),
              "protocol 1, supported, mode automatic, fan 0 1200 rpm (1200\u20135000), "
              "fan 1 1250 rpm (1200\u20135000), CPU ?, last revert none");
}

TEST(DescribeStatus, ModesSupportFiguresAndReverts) {
    auto custom = twoFans();
    // The speeds go in with fan 1 first and must come out by fan index, each with one decimal.
    custom.mode = FanControlMode::makeCustom({{1, 2650.5}, {0, 2400}});
    // The fraction is dropped, not rounded: 61.9 reads as 61.
    custom.dieTemperature = 61.9;
    EXPECT_EQ(describeStatus(custom),
              "protocol 1, supported, mode custom([0: 2400.0, 1: 2650.5]), fan 0 1200 rpm (1200\u20135000), "
              "fan 1 1250 rpm (1200\u20135000), CPU 61\u00B0, last revert none");

    FanControlStatus odd;
    odd.protocolVersion = 2;
    odd.support = FanControlSupport::makeUnsupported("Intel Macs are not supported");
    odd.mode = FanControlMode::fullSpeed;
    // None of these figures can be written as a whole number of rpm: not-a-number, 1e300, which is
    // finite but far beyond the integer types, and a missing speed. Each must become a question
    // mark instead of going through an undefined conversion.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    odd.fans = {{3, nan, 1e300, std::nullopt, std::nullopt}};
    // A temperature that is present but infinite keeps its degree sign after the question mark; an
    // absent one, as in the first test, has none.
    odd.dieTemperature = std::numeric_limits<double>::infinity();
    EXPECT_EQ(describeStatus(odd),
              "protocol 2, unsupported (Intel Macs are not supported), mode fullSpeed, fan 3 ? rpm (?\u2013?), CPU ?\u00B0, "
              "last revert none");

    FanControlStatus none;  // no fans: an empty segment
    EXPECT_EQ(describeStatus(none), "protocol 1, supported, mode automatic, , CPU ?, last revert none");

    auto reverted = twoFans();
    // 2026-12-17 14:05:09 UTC
    reverted.lastRevert = FanControlRevert{RevertReason::clientDisconnected, Date::fromUnixSeconds(1797516309), {}};
    // The time is shown in the zone passed in, not in UTC: Berlin is one hour ahead in December,
    // so 14:05 becomes 15:05. The German locale gives the 24-hour form, the American one below the
    // 12-hour form.
    const auto line = describeStatus(reverted, QLocale(QLocale::German, QLocale::Germany), QTimeZone("Europe/Berlin"));
    EXPECT_TRUE(line.ends_with(", last revert clientDisconnected at 15:05")) << line;
    const auto us = describeStatus(reverted, QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone("UTC"));
    // Locale data differ in the space before PM, narrow no-break or plain, so either form passes.
    EXPECT_TRUE(us.ends_with(", last revert clientDisconnected at 2:05\u202FPM") ||
                us.ends_with(", last revert clientDisconnected at 2:05 PM"))
        << us;
}

// Builds an in-memory SMC with the target, minimum, maximum, actual and mode keys of each fan plus
// the fan count. Tests then overwrite or remove single keys, so the count and the keys behind it
// can be made to disagree.
std::shared_ptr<MemoryKeySource> fanKeys(int fans) {
    auto smc = std::make_shared<MemoryKeySource>();
    for (int i = 0; i < fans; ++i) {
        const std::string f = "F" + std::to_string(i);
        smc->set(f + "Tg", flt(2000 + i));
        smc->set(f + "Mn", flt(1200));
        smc->set(f + "Mx", flt(5000));
        // Just under a whole number, so that truncating shows: fan 0 must read 1999, where
        // rounding would give 2000, the same as its target.
        smc->set(f + "Ac", flt(1999.9 + i));
        // Modes alternate, 0 for even fans and 1 for odd ones, so a summary that mixed up two
        // neighbours would fail.
        smc->set(f + "Md", ui8(i % 2));
    }
    smc->set("FNum", ui8(fans));
    return smc;
}

TEST(SMCModes, NoReaderOrNoFanCountGivesNoFanKeys) {
    EXPECT_EQ(SMCModes(nullptr).summary(), "no fan keys");
    auto zero = fanKeys(2);
    // The keys of both fans are still there; the count alone decides that there is nothing to
    // report.
    zero->set("FNum", ui8(0));
    EXPECT_EQ(SMCModes(zero).summary(), "no fan keys");
    auto absent = fanKeys(2);
    absent->remove("FNum");
    EXPECT_EQ(SMCModes(absent).summary(), "no fan keys");
    auto garbled = fanKeys(2);
    // A value of an unknown type counts as no answer, just like the removed key above, even though
    // its byte is 1.
    garbled->set("FNum", SMCValue{"zzzz", {1}});
    EXPECT_EQ(SMCModes(garbled).summary(), "no fan keys");
}

TEST(SMCModes, SummaryReadsEachFanNowAndCountsAtMostEight) {
    auto smc = fanKeys(2);
    EXPECT_EQ(SMCModes(smc).summary(), "F0Md=0 target 2000 actual 1999 rpm; F1Md=1 target 2001 actual 2000 rpm");

    // Built before the keys change below, so the second summary proves that the values are read
    // when summary() is called and not kept from construction.
    SMCModes modes(smc);
    // A float takes four bytes and only two are given. The fan stays in the list and just its
    // target turns into a question mark, unlike an undecodable mode, which drops the whole fan
    // further down.
    smc->set("F1Tg", SMCValue{"flt ", {1, 2}});  // exists, but does not decode
    smc->set("F0Md", ui8(1));
    EXPECT_EQ(modes.summary(), "F0Md=1 target 2000 actual 1999 rpm; F1Md=1 target ? actual 2000 rpm");

    // Ten fans have complete keys and the count claims twelve, so it is the cap of eight that ends
    // the list and not a missing key.
    auto many = fanKeys(10);
    many->set("FNum", ui8(12));
    EXPECT_EQ(SMCModes(many).fans().size(), 8u);

    auto badMode = fanKeys(2);
    badMode->set("F0Md", SMCValue{"ui8 ", {}});  // undecodable: fan 0 is not a fan here
    // The fan that remains keeps its SMC index of 1 and is not renumbered to 0, so its key names
    // still match.
    const SMCModes one(badMode);
    ASSERT_EQ(one.fans().size(), 1u);
    EXPECT_EQ(one.fans()[0].index, 1);
}

TEST(FanControlSnapshot, ForcedModelPerStateName) {
    const Date now = Date::fromUnixSeconds(1797516309);
    // The two checks on the sample pin figures that the forced states below carry along, since
    // most rows compare against this whole status.
    const auto sample = sampleFanControlStatus();
    ASSERT_EQ(sample.fans.size(), 2u);
    EXPECT_EQ(sample.fans[1].maximumRPM, 5777);
    EXPECT_EQ(sample.thermalLimit, 95);
    const FanSpeeds custom{{0, 2400}, {1, 2650}};
    // The fields are, in order, the set-up state, the mode, the daemon's status, the revert
    // message, the custom speeds and whether the settings are shown. This value is also the
    // fallback for names that forcedFanControl does not know.
    const ForcedFanControl automatic{Setup::ready, FanControlMode::automatic, sample, std::nullopt, {}, false};
    struct Row {
        std::string state;
        ForcedFanControl forced;
    };
    // The set-up and approval rows carry no status, as no daemon would be there to report one.
    // Names are matched exactly: "full" forces full speed, while "Full" with a capital falls back
    // to the ready, automatic model, as does the unknown "dark".
    const std::vector<Row> rows{
        {"setup", {Setup::notInstalled, FanControlMode::automatic, std::nullopt, std::nullopt, {}, false}},
        {"approval", {Setup::needsApproval, FanControlMode::automatic, std::nullopt, std::nullopt, {}, false}},
        {"full", {Setup::ready, FanControlMode::fullSpeed, sample, std::nullopt, {}, false}},
        {"custom", {Setup::ready, FanControlMode::makeCustom(custom), sample, std::nullopt, custom, false}},
        {"reverted",
         {Setup::ready, FanControlMode::automatic, sample, "Back on automatic: the chip reached 96\u00B0.", {}, false}},
        {"settings", {Setup::ready, FanControlMode::automatic, sample, std::nullopt, {}, true}},
        {"auto", automatic},
        {"Full", automatic},
        {"dark", automatic},
        {"", automatic},
    };
    for (const auto& row : rows) EXPECT_EQ(forcedFanControl(row.state, now), row.forced) << row.state;

    // Written into a model without a daemon, the values stay and nothing is sent or stored.
    test::FanControlRig rig;
    // Only the dispatcher is supplied, so the model has virtual time to run on but is given no
    // launcher and no connection.
    FanControlServices services;
    services.dispatch = &rig.dispatch;
    FanControl model(services);
    applyForcedFanControl(model, forcedFanControl("custom", now));
    // Ten virtual seconds give any delayed work the chance to run; a heartbeat or a connection
    // started by the forced custom mode would show in the checks below.
    rig.dispatch.advance(10);
    EXPECT_EQ(model.setup(), Setup::ready);
    EXPECT_EQ(model.mode(), FanControlMode::makeCustom(custom));
    EXPECT_EQ(model.customRPM(), custom);
    EXPECT_FALSE(model.isHeartbeatRunning());
    EXPECT_FALSE(model.hasConnection());
}

TEST(SleepWakeCheck, LinesFromCounts) {
    // The counts are running totals, so each line but the first reports a difference between two
    // of them.
    struct Row {
        SleepWakeCounts counts;
        std::string lines;
        int status;
    };
    // With 3, 4, 4, 7, 7, 11 the awake figure is 3, the asleep one 4 - 4 = 0, the one after waking
    // 7 - 4 = 3 and the last 11 - 7 = 4. The sample between the first two totals is charged to no
    // line. The last line has an upper bound too: 6 samples fail, as a second timer would cause,
    // and so do 0, while 2 and 4 pass.
    const std::vector<Row> rows{
        {{3, 4, 4, 7, 7, 11},
         "PASS samples while awake (3 in 5 s)\nPASS no samples while asleep (0 in 6 s)\n"
         "PASS sampling resumes on wake (3 in 5 s)\nPASS repeated sleep/wake leaves one timer (4 samples in 6.5 s)\n"
         "Sleep/wake check passed.\n",
         0},
        {{3, 4, 7, 10, 10, 14},
         "PASS samples while awake (3 in 5 s)\nFAIL no samples while asleep (3 in 6 s)\n"
         "PASS sampling resumes on wake (3 in 5 s)\nPASS repeated sleep/wake leaves one timer (4 samples in 6.5 s)\n"
         "Sleep/wake check: 1 failure(s).\n",
         1},
        {{3, 4, 4, 4, 4, 4},
         "PASS samples while awake (3 in 5 s)\nPASS no samples while asleep (0 in 6 s)\n"
         "FAIL sampling resumes on wake (0 in 5 s)\nFAIL repeated sleep/wake leaves one timer (0 samples in 6.5 s)\n"
         "Sleep/wake check: 2 failure(s).\n",
         1},
        {{3, 4, 4, 7, 7, 13},
         "PASS samples while awake (3 in 5 s)\nPASS no samples while asleep (0 in 6 s)\n"
         "PASS sampling resumes on wake (3 in 5 s)\nFAIL repeated sleep/wake leaves one timer (6 samples in 6.5 s)\n"
         "Sleep/wake check: 1 failure(s).\n",
         1},
        {{1, 1, 1, 3, 3, 5},
         "FAIL samples while awake (1 in 5 s)\nPASS no samples while asleep (0 in 6 s)\n"
         "PASS sampling resumes on wake (2 in 5 s)\nPASS repeated sleep/wake leaves one timer (2 samples in 6.5 s)\n"
         "Sleep/wake check: 1 failure(s).\n",
         1},
    };
    // The status is 1 however many lines fail: the row with two failures returns the same as those
    // with one.
    for (const auto& row : rows) {
        std::ostringstream out;
        EXPECT_EQ(reportSleepWake(row.counts, out), row.status);
        EXPECT_EQ(out.str(), row.lines);
    }
}

// The set-up and the removal over the fake launcher and daemon, on virtual time.
struct ModeRig : test::FanControlRig {
    // Collects what a mode prints. The context holds a pointer to it, so the rig has to outlive
    // every use of the context.
    std::ostringstream out;
    // Both the registration and the service behind it are looked up when the mode asks, not when
    // the context is made. A state changed by the mode itself therefore shows in its report, and a
    // test may replace the service first.
    FanControlModeContext context() {
        FanControlModeContext c;
        c.out = &out;
        c.registration = [this] { return service->status(); };
        c.smcSummary = [] { return std::string("F0Md=0 target 0 actual 1200 rpm"); };
        // Work posted here runs only when a test calls runPending() or advance(), which lets the
        // tests check the state between two steps.
        c.mainQueue = dispatch.mainQueue();
        // Longest wait for the daemon's status, in virtual seconds, before a removal goes ahead
        // without it.
        c.statusLimit = 30;
        return c;
    }
};

// Each block uses a new rig, adjusts it before building the model, and checks the exit status
// together with the exact text.
TEST(FanControlSetupMode, ReportsTheLaunchersAnswer) {
    {
        ModeRig rig;
        auto services = rig.services();
        services.bundleIdentifier.reset();  // outside a bundle
        FanControl model(services);
        EXPECT_EQ(setUpFanControl(model, rig.context()), 1);
        EXPECT_EQ(rig.out.str(), "Run this from the app bundle (build/Calvane.app/Contents/MacOS/Calvane).\n");
    }
    {
        ModeRig rig;
        // Registration that still needs the user's approval counts as success: the status is 0,
        // the text says where to allow it, and Login Items is opened once.
        rig.service->stateAfterRegister = ServiceStatus::requiresApproval;
        FanControl model(rig.services());
        EXPECT_EQ(setUpFanControl(model, rig.context()), 0);
        EXPECT_EQ(rig.out.str(),
                  "Registration: waiting for approval in Login Items\n"
                  "Allow Calvane under Allow in the Background in System Settings > General > Login Items & "
                  "Extensions.\n");
        EXPECT_EQ(rig.service->loginItemsOpened, 1);
    }
    {
        ModeRig rig;
        rig.service->state = ServiceStatus::enabled;
        FanControl model(rig.services());
        EXPECT_EQ(setUpFanControl(model, rig.context()), 0);
        EXPECT_EQ(rig.out.str(), "Registration: enabled\n");
    }
    {
        ModeRig rig;  // the launcher refuses: nothing registered
        // After a refusal the registration is still printed first, then the advice, and the status
        // is 1.
        rig.service->registerError = ServiceManagementError{"refused"};
        FanControl model(rig.services());
        EXPECT_EQ(setUpFanControl(model, rig.context()), 1);
        EXPECT_EQ(rig.out.str(),
                  "Registration: not registered\n"
                  "macOS didn't register the fan helper. Move Calvane to the Applications folder and try again.\n");
    }
    {
        ModeRig rig;
        // The location is checked before the launcher is asked, which is why the count of
        // registrations must stay 0.
        rig.locationUnsafe = true;
        FanControl model(rig.services());
        EXPECT_EQ(setUpFanControl(model, rig.context()), 1);
        EXPECT_EQ(rig.service->registers, 0);
        EXPECT_EQ(rig.out.str(),
                  "Registration: not registered\n"
                  "Drag Calvane into your Applications folder and open it from there.\n");
    }
}

// Where the set-up cannot register at all, it says why: an Intel Mac, or no launcher.
TEST(FanControlSetupMode, NamesWhyNothingCanBeRegistered) {
    {
        ModeRig rig;
        auto services = rig.services();
        // The bundle identifier is left in place, so the processor alone is the reason here. No
        // registration line is printed, as nothing was tried.
        services.isIntelMac = true;  // run from the bundle all the same
        FanControl model(services);
        EXPECT_EQ(setUpFanControl(model, rig.context()), 1);
        EXPECT_EQ(rig.out.str(), "Fan control is not available on Intel Macs.\n");
    }
    {
        ModeRig rig;  // outside a bundle the hint comes first, Intel or not
        auto services = rig.services();
        services.isIntelMac = true;
        services.bundleIdentifier.reset();
        FanControl model(services);
        EXPECT_EQ(setUpFanControl(model, rig.context()), 1);
        EXPECT_EQ(rig.out.str(), "Run this from the app bundle (build/Calvane.app/Contents/MacOS/Calvane).\n");
    }
    {
        ModeRig rig;
        // With no launcher behind it the registration reads "not found", and the error's own text
        // is passed on. The plain refusal in the test above gives the advice to move the app
        // instead.
        rig.service->state = ServiceStatus::notFound;
        rig.service->registerError =
            ServiceManagementError{"No service launcher answers at /run/calvane/launcher/control: No such file or directory",
                                   true};
        FanControl model(rig.services());
        EXPECT_EQ(setUpFanControl(model, rig.context()), 1);
        EXPECT_EQ(rig.out.str(),
                  "Registration: not found\n"
                  "Couldn't register the fan helper: No service launcher answers at /run/calvane/launcher/control: "
                  "No such file or directory\n");
    }
}

// Keeps the exit status a removal reports. It stays empty until the callback runs, so an
// unfinished removal cannot be mistaken for status 0. The callback points back at this object,
// which must stay in scope while the queue is still being run.
struct Removal {
    std::optional<int> status;
    std::function<void(int)> done() {
        return [this](int s) { status = s; };
    }
};

// The status is there without running the queue, so this refusal is reported during the call
// itself.
TEST(FanControlRemoveMode, OutsideTheBundleSaysNothingAndFails) {
    ModeRig rig;
    auto services = rig.services();
    services.bundlePath.reset();
    FanControl model(services);
    Removal removal;
    removeFanControl(model, rig.context(), removal.done());
    EXPECT_EQ(removal.status, 1);
    EXPECT_EQ(rig.out.str(), "");
}

// Having nothing to remove is a success. The launcher is not asked to unregister, and the SMC's
// fan modes are still printed.
TEST(FanControlRemoveMode, NothingRegisteredIsNothingToRemove) {
    ModeRig rig;  // the launcher answers: not registered
    FanControl model(rig.services());
    Removal removal;
    removeFanControl(model, rig.context(), removal.done());
    rig.dispatch.runPending();
    EXPECT_EQ(removal.status, 0);
    EXPECT_EQ(rig.service->unregisters, 0);
    EXPECT_EQ(rig.out.str(),
              "Registration: not registered\nThe fan helper is not registered: there is nothing to remove.\n"
              "SMC fan modes: F0Md=0 target 0 actual 1200 rpm\n");
    // Goes past the 30 second limit to show that no leftover timeout unregisters anything later.
    rig.dispatch.advance(60);
    EXPECT_EQ(rig.service->unregisters, 0);
}

// Checks the order that keeps fans from being left at a held speed: ask for the status, send
// automatic if a mode is held, wait for the answer that confirms it, and only then unregister. The
// unregistration count is checked after each step.
TEST(FanControlRemoveMode, HeldFansGoBackToAutomaticBeforeTheDaemonIsUnregistered) {
    ModeRig rig;
    rig.service->state = ServiceStatus::enabled;
    FanControl model(rig.services());
    Removal removal;
    removeFanControl(model, rig.context(), removal.done());
    auto& c = rig.connection();
    ASSERT_EQ(c.calls.size(), 1u);  // the status query, and nothing else until it is answered
    EXPECT_EQ(rig.service->unregisters, 0);
    // Answers call 0, the status query, with fan 0 held at 2400 rpm. This is what makes the second
    // call necessary.
    c.answer(0, test::statusOf({{0, 1200, 5000}}, FanControlMode::makeCustom({{0, 2400}}), 4));
    rig.dispatch.runPending();
    ASSERT_EQ(c.calls.size(), 2u);
    EXPECT_EQ(c.request(1)->mode, FanControlMode::automatic);
    // Sending the request is not enough; the daemon has to stay until it has answered.
    EXPECT_EQ(rig.service->unregisters, 0);
    // The answer to call 1 shows no held mode any more, which releases the unregistration.
    c.answer(1, test::statusOf({{0, 1200, 5000}}));
    rig.dispatch.runPending();
    EXPECT_EQ(rig.service->unregisters, 1);
    EXPECT_EQ(removal.status, 0);
    EXPECT_EQ(rig.out.str(), "Registration: not registered\nSMC fan modes: F0Md=0 target 0 actual 1200 rpm\n");
    rig.dispatch.advance(60);  // the bound on the status wait starts nothing more
    EXPECT_EQ(rig.service->unregisters, 1);
}

// A daemon that is enabled but never answers must not block its own removal. Nothing happens at
// 29.9 seconds, and at 30.1, past the limit of 30, the removal goes ahead and still ends with
// status 0.
TEST(FanControlRemoveMode, ASilentDaemonDelaysTheRemovalOnlyUpToTheLimit) {
    ModeRig rig;
    rig.service->state = ServiceStatus::enabled;
    FanControl model(rig.services());
    Removal removal;
    removeFanControl(model, rig.context(), removal.done());
    rig.dispatch.advance(29.9);
    EXPECT_EQ(rig.service->unregisters, 0);
    rig.dispatch.advance(0.2);
    EXPECT_EQ(rig.service->unregisters, 1);
    EXPECT_EQ(removal.status, 0);
}

TEST(FanControlRemoveMode, AFailedUnregistrationOrAStillRegisteredDaemonFails) {
    {
        ModeRig rig;  // no launcher answers: the registration reads as not found
        // Unlike "not registered", which ends with nothing to remove, this state still leads to an
        // attempt, and its error text reaches the user. The report goes on to the SMC line before
        // the failure is returned.
        rig.service->state = ServiceStatus::notFound;
        rig.service->unregisterError = ServiceManagementError{"The launcher is not running.", true};
        FanControl model(rig.services());
        Removal removal;
        removeFanControl(model, rig.context(), removal.done());
        rig.dispatch.runPending();
        EXPECT_EQ(removal.status, 1);
        EXPECT_EQ(rig.out.str(),
                  "Registration: not registered\nCouldn't remove the fan helper: The launcher is not running.\n"
                  "SMC fan modes: F0Md=0 target 0 actual 1200 rpm\n");
    }
    {
        // The launcher answers without an error, yet the daemon still reads as registered.
        struct Stubborn : test::FakeHelperService {
            // Reports success but leaves the state as it was, so a removal that trusted the
            // missing error alone would wrongly return 0.
            void unregister(DaemonService::Completion completion) override {
                ++unregisters;
                completion(std::nullopt);
            }
        };
        ModeRig rig;
        // Has to happen before services() is called and before the state is set, since the state
        // belongs to the service object being replaced.
        rig.service = std::make_shared<Stubborn>();
        rig.service->state = ServiceStatus::requiresApproval;
        FanControl model(rig.services());
        Removal removal;
        removeFanControl(model, rig.context(), removal.done());
        // No answer and no waiting time are needed here: the status is only waited for when the
        // daemon is enabled.
        rig.dispatch.runPending();
        EXPECT_EQ(removal.status, 1);
        EXPECT_TRUE(rig.out.str().starts_with("Registration: waiting for approval in Login Items\n")) << rig.out.str();
    }
}

}  // namespace
