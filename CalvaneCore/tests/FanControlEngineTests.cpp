/*
 * Plays scripted timelines against the fan control engine and checks the policy's limits, targets
 * and refusals by direct calls. Small builders turn each request, heartbeat, tick, event or write
 * failure into a step that holds a time, an action and an expected text. The runner makes one new
 * engine per timeline and applies the steps in list order, so mode, session and running timers
 * carry over from step to step. Each action returns a short text, which lets one string comparison
 * cover the command together with its targets, reason or session.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "CalvaneCore/FanControlEngine.hpp"
#include "CalvaneCore/FanControlPolicy.hpp"
#include "CalvaneCore/tests/NonFinite.hpp"

using namespace calvane;

namespace {


// The two ranges differ on purpose in both ends, so a limit applied to the wrong fan changes the
// text: full speed must give 4800 for fan 0 and 5000 for fan 1.
const std::vector<FanLimits> twoFans = {{0, 1200, 4800}, {1, 1300, 5000}};
const FanSpeeds spinning = {{0, 2000}, {1, 2100}};

// %g keeps at most six significant digits and drops trailing zeros, so 4800.0 becomes "4800" and
// 97.5 stays "97.5". Expected texts must be written in that form.
std::string number(double x) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", x);
    return buffer;
}

// Each entry brings its own leading space, so the result can be appended straight to a word such
// as "hold", and an empty map adds nothing at all.
std::string describe(const FanSpeeds& speeds) {
    std::string out;
    for (const auto& [index, rpm] : speeds) out += " " + std::to_string(index) + "=" + number(rpm);
    return out;
}

// A hold shows its targets and a release shows its reason, so a command of the wrong kind can't
// match by accident.
std::string describe(const FanControlEngine::Command& c) {
    if (c.value == FanControlEngine::Command::hold) return "hold" + describe(c.targets);
    return "release " + std::string(c.reason.rawValue());
}

// ---- Timelines: each step acts on the engine at a time and yields a short text --------

struct Step {
    // Handed to the action as the current time. Nothing sorts the steps, so a timeline has to list
    // them in the order in which they should happen.
    double at;
    std::function<std::string(FanControlEngine&, double)> act;
    std::string expected;
};

// The session is read after the request has been handled, so "#1" shows the number that the
// request itself led to. A refusal shows no session; a following state step checks that nothing
// changed.
Step request(double at, FanControlMode mode, std::optional<double> temperature, std::string expected,
             std::vector<FanLimits> fans = twoFans) {
    // The action runs later, inside run(), when these parameters are gone. Capturing by copy keeps
    // the mode, fans and temperature alive until then.
    return {at,
            [=](FanControlEngine& e, double now) {
                const auto result = e.request(mode, fans, temperature, now);
                if (const auto* refusal = std::get_if<FanControlRefusal>(&result))
                    return "refuse " + std::string(refusal->rawValue());
                return describe(std::get<FanControlEngine::Command>(result)) + " #" + std::to_string(e.session());
            },
            std::move(expected)};
}

// The session is the one the caller claims to hold, which may differ from the engine's; the answer
// tells whether the engine accepted it.
Step heartbeat(double at, uint64_t session, bool expected) {
    return {at, [=](FanControlEngine& e, double now) { return e.heartbeat(session, now) ? "true" : "false"; },
            expected ? "true" : "false"};
}

// "-" stands for a tick that yields no command. Both fans turn by default, so a test about heat or
// heartbeats can't trip the stalled fan release unless it passes its own speeds.
Step tick(double at, std::optional<double> temperature, std::string expected, FanSpeeds speeds = spinning) {
    return {at,
            [=](FanControlEngine& e, double now) {
                const auto command = e.tick(now, temperature, speeds);
                return command ? describe(*command) : std::string("-");
            },
            std::move(expected)};
}

Step event(double at, FanControlEvent ev, std::string expected) {
    return {at, [=](FanControlEngine& e, double now) { return describe(e.handle(ev, now)); }, std::move(expected)};
}

Step writeFailed(double at, std::string expected) {
    return {at, [](FanControlEngine& e, double now) { return describe(e.writeFailed(now)); }, std::move(expected)};
}

// The engine's readable state: mode, session, targets and last revert.
Step state(std::string expected) {
    // The time is a dummy, as the action only reads the engine. A state step can therefore stand
    // anywhere in a timeline without moving its clock.
    return {0,
            [](FanControlEngine& e, double) {
                std::string out = e.mode().isManual() ? "manual" : "automatic";
                out += " #" + std::to_string(e.session()) + describe(e.targets());
                if (const auto& r = e.lastRevert()) {
                    out += " last " + std::string(r->reason.rawValue()) + "@" + number(r->time);
                    if (r->temperature) out += " " + number(*r->temperature);
                }
                return out;
            },
            std::move(expected)};
}

void run(const std::vector<Step>& steps, FanControlEngine::Configuration configuration =
                                             FanControlEngine::Configuration::standard) {
    // A mismatch is reported with EXPECT, so the later steps still run on the same engine; after a
    // first failure, further ones may only be its consequence. The step number in the message
    // counts from 0.
    FanControlEngine engine(configuration);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(steps[i].act(engine, steps[i].at), steps[i].expected) << "step " << i << " at " << steps[i].at;
    }
}

const FanControlMode full = FanControlMode::fullSpeed;
const FanControlMode automatic = FanControlMode::automatic;
// Both targets lie inside their fan's range but well below its maximum, so this mode is not spared
// by the heat limit as full speed is.
const FanControlMode slow = FanControlMode::makeCustom({{0, 2000}, {1, 2500}});
const std::string holdFull = "hold 0=4800 1=5000";
const std::string holdSlow = "hold 0=2000 1=2500";

}  // namespace

TEST(FanControlPolicy, Plausibility) {
    // The rows sit on both sides of each bound: a minimum from 300 to 6000, a maximum up to 12000,
    // and at least 100 between them. So 1000...1100 passes, while 1000...1099.9 is too narrow. A
    // NaN or infinite end fails.
    const std::pair<FanLimits, bool> table[] = {
        {{0, 1000, 1100}, true},     {{0, 1000, 1099.9}, false}, {{0, 300, 1000}, true},
        {{0, 299, 1000}, false},     {{0, 6001, 7000}, false},   {{0, 6000, 12000}, true},
        {{0, 1200, 12001}, false},   {{0, 1200, 999}, false},    {{0, notANumber, 4800}, false},
        {{0, 1200, infinity}, false}, {{0, 1200, notANumber}, false},
    };
    for (const auto& [limits, plausible] : table) {
        EXPECT_EQ(FanControlPolicy::isPlausible(limits), plausible) << limits.minimumRPM << "..." << limits.maximumRPM;
    }
}

TEST(FanControlPolicy, TargetsAndRefusals) {
    const auto targets = [](FanControlMode mode, std::vector<FanLimits> fans) {
        const auto result = FanControlPolicy::targets(mode, fans);
        if (const auto* refusal = std::get_if<FanControlRefusal>(&result))
            return "refuse " + std::string(refusal->rawValue());
        return "targets" + describe(std::get<FanSpeeds>(result));
    };
    const std::vector<FanLimits> wide = {{0, 1200, 4800}, {1, 1200, 4800}};
    // Automatic needs no targets, so neither an empty fan list nor unusable limits get it refused.
    // This keeps the way back to automatic open on hardware that can't be held.
    EXPECT_EQ(targets(automatic, {}), "targets");
    EXPECT_EQ(targets(automatic, {{0, 0, 0}}), "targets");
    EXPECT_EQ(targets(full, {}), "refuse noFans");
    EXPECT_EQ(targets(FanControlMode::makeCustom({}), {}), "refuse noFans");
    EXPECT_EQ(targets(full, {{0, 1200, 4800}, {1, 0, 0}}), "refuse implausibleLimits");
    EXPECT_EQ(targets(full, twoFans), "targets 0=4800 1=5000");
    // Finite values outside the range are clamped, 100 up to 1200 and 99999 down to 4800. The
    // non-finite values below are refused instead, even -infinity, which a plain clamp would turn
    // into the minimum.
    EXPECT_EQ(targets(FanControlMode::makeCustom({{0, 100}, {1, 99999}}), wide), "targets 0=1200 1=4800");
    EXPECT_EQ(targets(FanControlMode::makeCustom({{0, -infinity}, {1, 3000}}), wide), "refuse invalidRequest");
    EXPECT_EQ(targets(FanControlMode::makeCustom({{0, 2000}, {1, notANumber}}), wide), "refuse invalidRequest");
    // A custom map must name exactly the fans there are. One missing, one swapped for an unknown
    // index, one too many and an empty map are all refused, so no fan is left without a target.
    EXPECT_EQ(targets(FanControlMode::makeCustom({{0, 2000}}), wide), "refuse invalidRequest");
    EXPECT_EQ(targets(FanControlMode::makeCustom({{0, 2000}, {2, 2000}}), wide), "refuse invalidRequest");
    EXPECT_EQ(targets(FanControlMode::makeCustom({{0, 2000}, {1, 2000}, {2, 2000}}), wide), "refuse invalidRequest");
    EXPECT_EQ(targets(FanControlMode::makeCustom({}), wide), "refuse invalidRequest");
    // Limits are checked before the map.
    EXPECT_EQ(targets(FanControlMode::makeCustom({}), {{0, 10, 20}}), "refuse implausibleLimits");

    EXPECT_EQ(FanControlPolicy::clamp(2500, {0, 1200, 4800}), 2500);
    EXPECT_EQ(FanControlPolicy::clamp(1200, {0, 1200, 4800}), 1200);

    EXPECT_FALSE(FanControlPolicy::isMaximumCooling({}, {}));
    // A target counts as maximum when it is at most 1 RPM below the fan's limit: 4799 of 4800
    // passes and 4798.9 doesn't. Every fan has to meet this.
    EXPECT_TRUE(FanControlPolicy::isMaximumCooling({{0, 4799}, {1, 4999}}, twoFans));
    EXPECT_FALSE(FanControlPolicy::isMaximumCooling({{0, 4798.9}, {1, 5000}}, twoFans));
    EXPECT_FALSE(FanControlPolicy::isMaximumCooling({{0, 4800}}, twoFans));  // a missing target counts as 0
}

TEST(FanControlEngine, StartsOnAutomaticWithTheStandardConfiguration) {
    const auto& standard = FanControlEngine::Configuration::standard;
    // In the timelines below, 15 is the watchdog's time, 95 the heat limit, 3 the seconds of heat
    // or missing temperature and 20 the seconds of a stalled fan. The extra parentheses keep the
    // commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(standard, (FanControlEngine::Configuration{15, 95, 3, 20, true}));
    // At this interval, beats at 4, 8 and 12 seconds fit into one watchdog period of 15, so a
    // single late beat doesn't end the hold.
    EXPECT_EQ(FanControlEngine::heartbeatInterval, 4);
    const FanControlEngine engine(standard);
    EXPECT_EQ(engine.configuration(), standard);
    EXPECT_EQ(engine.mode(), automatic);
    EXPECT_TRUE(engine.targets().empty());
    EXPECT_EQ(engine.session(), 0u);
    EXPECT_FALSE(engine.lastRevert());
}

TEST(FanControlEngine, RefusalOrderAndTheMaximumCoolingExemption) {
    // The first five steps each get past one more check, which fixes the order: fans, limits,
    // request, temperature, heat. At 3 seconds the target of 9000 is clamped to 5000 and 4799 is
    // near enough to 4800, so the request passes even at 120 degrees; 4798 falls short and is
    // refused.
    run({
        request(0, full, std::nullopt, "refuse noFans", {}),
        request(0, full, std::nullopt, "refuse implausibleLimits", {{0, 1200, 1250}}),
        request(0, FanControlMode::makeCustom({{0, 2000}}), std::nullopt, "refuse invalidRequest"),
        request(0, full, std::nullopt, "refuse noTemperature"),
        request(0, full, notANumber, "refuse noTemperature"),
        request(0, slow, 95, "refuse tooHot"),
        request(0, slow, 94.9, holdSlow + " #1"),
        state("manual #1 0=2000 1=2500"),
        // A refused request leaves the hold in force.
        request(1, FanControlMode::makeCustom({{0, 3000}, {1, 3000}}), 95, "refuse tooHot"),
        state("manual #1 0=2000 1=2500"),
        request(2, full, 95, holdFull + " #1"),
        request(3, FanControlMode::makeCustom({{0, 4799}, {1, 9000}}), 120, "hold 0=4799 1=5000 #1"),
        request(4, FanControlMode::makeCustom({{0, 4798}, {1, 9000}}), 95, "refuse tooHot"),
        request(5, automatic, std::nullopt, "release requested #1"),
        state("automatic #1"),
    });
    // Without the exemption, even full speed is too hot.
    auto strict = FanControlEngine::Configuration::standard;
    strict.sparesMaximumCooling = false;
    // Heat is first seen at 1 second, so the release comes at 4, although full speed is held. The
    // request itself has to come in below 95.
    run({request(0, full, 95, "refuse tooHot"), request(0, full, 94, holdFull + " #1"),
         tick(1, 99, "-"), tick(4, 99, "release thermal"), state("automatic #1 last thermal@4 99")},
        strict);
}

TEST(FanControlEngine, SessionsGrowPerManualPeriod) {
    // Moving from one manual mode to another stays in session 1. Only a manual request made after
    // a release, whether by the user or by an event, takes the next number.
    run({
        request(0, full, 70, holdFull + " #1"),
        request(1, slow, 70, holdSlow + " #1"),
        request(2, automatic, std::nullopt, "release requested #1"),
        request(3, full, 70, holdFull + " #2"),
        event(4, FanControlEvent::sleep, "release sleep"),
        request(5, slow, 70, holdSlow + " #3"),
    });
}

TEST(FanControlEngine, HeartbeatsFeedTheWatchdogOnlyForTheCurrentSession) {
    // The beat at 4 seconds puts the deadline at 19. The beat for session 2 at 8 must not move it,
    // or the release would come at 23. After the release even the right number is refused, because
    // nothing is held. In session 2 the deadline is 30 + 15 = 45, and the stale beat at 35 leaves
    // it there.
    run({
        heartbeat(0, 0, false),  // nothing held
        request(0, full, 70, holdFull + " #1"),
        heartbeat(4, 1, true),
        heartbeat(8, 2, false),
        tick(18.9, 70, "-"),
        tick(19, 70, "release watchdog"),
        state("automatic #1 last watchdog@19"),
        heartbeat(20, 1, false),
        request(30, full, 70, holdFull + " #2"),
        heartbeat(35, 1, false),  // the previous session's number
        tick(44.9, 70, "-"),
        tick(45, 70, "release watchdog"),
    });
}

TEST(FanControlEngine, ChangingManualModesKeepsTheRunningTimers) {
    // Heat starts to count at 1 second. Neither the new mode at 2 nor the cooler 90 degrees given
    // with that request resets it, so the release is due at 1 + 3 = 4. Otherwise a client could
    // put off the release by changing modes.
    run({
        request(0, slow, 70, holdSlow + " #1"),
        tick(1, 96, "-"),
        request(2, FanControlMode::makeCustom({{0, 2200}, {1, 2200}}), 90, "hold 0=2200 1=2200 #1"),
        tick(3, 96, "-"),
        tick(4, 96, "release thermal"),
    });
}

TEST(FanControlEngine, ThermalHoldReleasesAfterThreeSeconds) {
    // In the second timeline, 94 degrees at 2 seconds clears the count and 95 at 3 starts it anew,
    // so the release comes at 6 and records that tick's 97.5. In the third, only a readable cooler
    // value would clear the count.
    run({
        request(0, slow, 90, holdSlow + " #1"),
        tick(0, 96, "-"),
        tick(1, 96, "-"),
        tick(2, 96, "-"),
        tick(3, 96, "release thermal"),
        state("automatic #1 last thermal@3 96"),
    });
    // A cooler tick restarts the count; exactly at the limit counts as hot.
    run({
        request(0, slow, 90, holdSlow + " #1"),
        tick(0, 96, "-"),
        tick(1, 96, "-"),
        tick(2, 94, "-"),
        tick(3, 95, "-"),
        tick(5, 96, "-"),
        tick(6, 97.5, "release thermal"),
        state("automatic #1 last thermal@6 97.5"),
    });
    // An unreadable spell between hot ticks does not restart the heat count.
    run({
        request(0, slow, 90, holdSlow + " #1"),
        tick(0, 96, "-"),
        tick(1, std::nullopt, "-"),
        tick(2, notANumber, "-"),
        tick(3, 96, "release thermal"),
    });
}

TEST(FanControlEngine, MaximumCoolingStaysHotButNotBlind) {
    // Full speed is the most the fans can do, so heat alone doesn't end this hold, but a lost
    // temperature does after 3 seconds. Infinity counts as unreadable: the count starts at 16,
    // stands at 2.5 at 18.5 and releases at 19. The beat at 12 keeps the watchdog out of the way.
    run({
        request(0, full, 99, holdFull + " #1"),
        tick(1, 99, "-"),
        tick(10, 120, "-"),
        heartbeat(12, 1, true),
        tick(14, std::nullopt, "-"),
        tick(15, 99, "-"),  // readable again: the missing count restarts
        tick(16, infinity, "-"),
        tick(18.5, std::nullopt, "-"),
        tick(19, std::nullopt, "release temperatureUnavailable"),
        state("automatic #1 last temperatureUnavailable@19"),
    });
}

TEST(FanControlEngine, StalledHeldFanReleasesAfterTwentySeconds) {
    // A speed below 1 RPM counts as standing still, so the stall runs from 1 to 21 seconds. In the
    // second timeline exactly 1 RPM at 11 clears the count; the next stall starts at 21 and
    // releases at 41, with NaN counting as still. The heartbeats are needed because the watchdog
    // would otherwise release at 15.
    run({
        request(0, full, 70, holdFull + " #1"),
        tick(1, 70, "-", {{0, 0}, {1, 3000}}),
        heartbeat(10, 1, true),
        tick(11, 70, "-", {{1, 3000}}),  // a missing speed stands still too
        heartbeat(20, 1, true),
        tick(20.9, 70, "-", {{0, 0.5}, {1, 3000}}),
        tick(21, 70, "release fanNotResponding", {{0, 0.9}, {1, 3000}}),
        state("automatic #1 last fanNotResponding@21"),
    });
    // Every held fan turning restarts the count; fans that are not held are never looked at.
    run({
        request(0, FanControlMode::makeCustom({{0, 2000}, {1, 2000}}), 70, "hold 0=2000 1=2000 #1",
                {{0, 1200, 4800}, {1, 1200, 4800}}),
        tick(1, 70, "-", {{0, 0}, {1, 2000}, {7, 0}}),
        heartbeat(10, 1, true),
        tick(11, 70, "-", {{0, 1}, {1, 2000}, {7, 0}}),
        heartbeat(20, 1, true),
        tick(21, 70, "-", {{0, 0}, {1, 2000}}),
        heartbeat(30, 1, true),
        tick(40.9, 70, "-", {{0, notANumber}, {1, 2000}}),
        tick(41, 70, "release fanNotResponding", {{0, 0}, {1, 2000}}),
    });
}

TEST(FanControlEngine, EventsAndWriteFailuresAlwaysRelease) {
    // Events and write failures answer with a release even when the engine is already on
    // automatic, but the last revert is recorded only when a hold really ends. That is why
    // helperStopping at 14 seconds leaves the entry from 13 in place.
    run({
        tick(0, 70, "-"),
        event(0, FanControlEvent::helperStarted, "release helperStarted"),
        event(1, FanControlEvent::sleep, "release sleep"),
        writeFailed(2, "release writeFailed"),
        request(3, automatic, std::nullopt, "release requested #0"),
        state("automatic #0"),  // nothing was held, so nothing is recorded
        request(4, full, 70, holdFull + " #1"),
        event(5, FanControlEvent::wake, "release wake"),
        state("automatic #1 last wake@5"),
        request(6, full, 70, holdFull + " #2"),
        writeFailed(7, "release writeFailed"),
        state("automatic #2 last writeFailed@7"),
        request(8, full, 70, holdFull + " #3"),
        request(9, automatic, std::nullopt, "release requested #3"),
        state("automatic #3 last writeFailed@7"),  // the user's own request is not a revert
        request(10, slow, 70, holdSlow + " #4"),
        event(11, FanControlEvent::uninstalled, "release uninstalled"),
        request(12, slow, 70, holdSlow + " #5"),
        event(13, FanControlEvent::clientDisconnected, "release clientDisconnected"),
        event(14, FanControlEvent::helperStopping, "release helperStopping"),
        state("automatic #5 last clientDisconnected@13"),
        tick(15, 70, "-"),
    });
}
