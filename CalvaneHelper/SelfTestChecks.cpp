/*
 * Drives the fan service through a scripted sequence of client requests, power events and
 * simulated hardware faults, and reports whether each outcome is the expected one. The groups
 * share one run and must keep their order: the first starts the service and opens the client that
 * the later ones use, and each builds on the fan state left before it. Changes to the simulated
 * fans are made on the control queue, while timeouts pass in real time. Stopping the run then
 * takes clients and servers down.
 */
#include "CalvaneHelper/SelfTestChecks.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "Platform/CodeSigning/CodeSigning.hpp"

namespace calvane::selftest {

namespace {

using Reply = Client::Reply;

const FanSpeeds maxima{{0, 5349}, {1, 5777}};
const FanSpeeds slowPair{{0, 2000}, {1, 2000}};
const FanSpeeds leftOverHold{{0, 3000}, {1, 3000}};
// 100 lies below fan 0's range and 9000 above fan 1's, so clamping has to give 1350 and 5777, the
// pair that follows.
const FanSpeeds outOfRangePair{{0, 100}, {1, 9000}};
const FanSpeeds clampedPair{{0, 1350}, {1, 5777}};
// Only fan 1 is off its maximum: a single drifted fan must be enough to have the hold restored.
const FanSpeeds driftedHold{{0, 5349}, {1, 2000}};
// Sent as it is: a mode that does not exist.
constexpr std::string_view malformedRequest = R"({"mode":"turbo"})";

const FanControlMode fullSpeed = FanControlMode::fullSpeed;
const FanControlMode automatic = FanControlMode::automatic;
FanControlMode custom(const FanSpeeds& speeds) { return FanControlMode::makeCustom(speeds); }

// These tests are false for a reply without a status, so a failed call fails its check instead of
// reading an empty value.
bool hasMode(const Reply& reply, const FanControlMode& mode) { return reply.status && reply.status->mode == mode; }
bool hasRefusal(const Reply& reply, FanControlRefusal refusal) { return reply.status && reply.status->refusal == refusal; }
bool hasRevert(const Reply& reply, RevertReason reason) {
    return reply.status && reply.status->lastRevert && reply.status->lastRevert->reason == reason;
}
std::optional<FanControlRevert> lastRevert(const Reply& reply) {
    return reply.status ? reply.status->lastRevert : std::nullopt;
}
uint64_t session(const Reply& reply) { return reply.status ? reply.status->session : 0; }

void sleepFor(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

// `count` heartbeats `apart` seconds apart with `sessionNumber`; their replies are dropped.
void heartbeats(Client& client, int count, double apart, uint64_t sessionNumber) {
    // Sleeps before each beat, so the first comes one interval after the preceding request and the
    // caller goes on right after the last.
    for (int i = 0; i < count; ++i) {
        sleepFor(apart);
        client.heartbeat(sessionNumber);
    }
}

// 1 to 7: start-up, who may connect, the modes' targets and the controlling connection.
bool connectionChecks(Run& run) {
    Report& report = run.report;
    auto& fans = run.fans;
    const auto& service = run.service;

    // The left-over hold and the start share one queue job, so nothing else on the queue can run
    // between them.
    run.onQueue([&] {
        fans.held = leftOverHold;  // held by an earlier daemon
        service->start();
    });
    report.check(!run.held(), "a starting helper puts the fans back on automatic");

    // This server admits only the signed app, which the test process is not, so the request must
    // end in an error with no status and no held fan.
    run.serverA = std::make_unique<Server>(service, FanControlIdentity::appRequirement());
    run.clientA = std::make_unique<Client>(run.serverA->endpoint(), run.configuration.callLimit);
    const Reply refused = run.clientA->apply(fullSpeed);
    if (!report.check(!refused.status && refused.error && !run.held(),
                      "a process that isn't Calvane signed by its team can't set the fans"))
        report.saw("status " + describe(refused.status) + ", error " + describe(refused.error));
    if (refused.error)
        report.line("     (refused with " + refused.error->domain + " " + std::to_string(refused.error->code) + ")");
    run.clientA->invalidate();

    // Server B admits exactly this executable, as its signature describes it.
    const auto ownRequirement = codesign::designatedRequirementOfSelf();
    // Without the requirement no server could admit this process and the later checks would all
    // fail, so the run ends here.
    if (!ownRequirement) {
        report.line("FAIL can't read this process's designated requirement");
        return false;
    }
    run.serverB = std::make_unique<Server>(service, *ownRequirement);
    run.clientB = std::make_unique<Client>(run.serverB->endpoint(), run.configuration.callLimit);
    Client& clientB = *run.clientB;

    const Reply full = clientB.apply(fullSpeed);
    if (!report.check(hasMode(full, fullSpeed) && run.held() == maxima, "full speed holds each fan at its maximum"))
        report.saw(describe(run.held()));

    clientB.apply(custom(outOfRangePair));
    if (!report.check(run.held() == clampedPair, "custom speeds are clamped to each fan's range"))
        report.saw(describe(run.held()));

    const FanControlWire::Bytes malformed(malformedRequest.begin(), malformedRequest.end());
    // Even a refusal carries a status, and its session number serves the heartbeats below.
    const Reply s5 = clientB.apply(malformed);
    report.check(hasRefusal(s5, FanControlRefusal::invalidRequest) && run.held() == clampedPair,
                 "a malformed request is refused and changes nothing");

    // 3.2 s in all, more than twice the watchdog's 1.5 s.
    heartbeats(clientB, 8, 0.4, session(s5));
    report.check(run.held().has_value(), "heartbeats keep the hold past the watchdog timeout");

    clientB.invalidate();
    run.waitForRelease(2.0);
    // The closed client can't ask why the fans were released, so a new one does. It stays open for
    // all the later groups.
    run.clientC = std::make_unique<Client>(run.serverB->endpoint(), run.configuration.callLimit);
    const Reply s7 = run.clientC->status();
    report.check(!run.held() && hasRevert(s7, RevertReason::clientDisconnected),
                 "the app disconnecting (quit, crash, force quit) puts the fans back on automatic");
    return true;
}

// 8 to 11: the watchdog, and sleep and wake.
void watchdogAndPowerChecks(Run& run) {
    Report& report = run.report;
    Client& client = *run.clientC;
    const auto& service = run.service;

    const Reply s8 = client.apply(fullSpeed);
    // No heartbeat follows the request, so the 1.5 s watchdog has to act within this wait.
    run.waitForRelease(2.5);
    const Reply quiet = client.status();
    if (!report.check(!run.held() && hasRevert(quiet, RevertReason::watchdog),
                      "the watchdog gives the fans back when the app goes quiet"))
        report.saw(describe(lastRevert(quiet)));

    // Sends the session number from before the watchdog acted, as an app would that had only been
    // slow.
    const Reply late = client.heartbeat(session(s8));
    report.check(!run.held() && hasMode(late, automatic), "a heartbeat after the watchdog doesn't hold the fans again");

    const Reply s10 = client.apply(custom(slowPair));
    // The queue call returns after its function has run, so the event is fully handled before the
    // heartbeat goes out.
    run.onQueue([&] { service->handle(FanControlEvent::sleep); });
    const Reply afterSleep = client.heartbeat(session(s10));
    report.check(!run.held() && hasMode(afterSleep, automatic) && hasRevert(afterSleep, RevertReason::sleep),
                 "sleep gives the fans back, and the app's next heartbeat doesn't resume");

    // The hold is put into the fans behind the engine's back. An engine that trusted its own
    // automatic state would skip the release, so this shows that waking releases regardless.
    run.onQueue([&] { run.fans.held = leftOverHold; });  // the engine is on automatic
    run.onQueue([&] { service->handle(FanControlEvent::wake); });
    report.check(!run.held(), "wake puts the fans on automatic");
}

// 12 to 17: the chip's heat, its missing temperature and a stalled fan.
void temperatureChecks(Run& run) {
    Report& report = run.report;
    Client& client = *run.clientC;
    auto& fans = run.fans;

    const Reply s12 = client.apply(custom(slowPair));  // accepted at 60 °C
    // Raised only once the hold was accepted, since a slower setting is refused while hot. Beats
    // 0.2 s apart keep the 1.5 s watchdog quiet, which leaves heat as the cause of the release.
    run.onQueue([&] { fans.temperature = 99; });
    heartbeats(client, 6, 0.2, session(s12));
    const Reply hot = client.status();
    const auto revert = lastRevert(hot);
    // The revert is dereferenced only after the test before it has shown that there is one, so the
    // order of the conditions matters.
    if (!report.check(!run.held() && hasRevert(hot, RevertReason::thermal) && revert->temperature == 99.0,
                      "the thermal override gives the fans back above the limit"))
        report.saw(describe(revert));

    const Reply slower = client.apply(custom(slowPair));
    report.check(hasRefusal(slower, FanControlRefusal::tooHot) && !run.held(),
                 "a slower setting is refused while the Mac is hot");

    // The temperature is still 99 here: the same heat that refuses a slower setting must let full
    // speed through and keep it for 1.2 s of beats.
    const Reply s14 = client.apply(fullSpeed);
    heartbeats(client, 6, 0.2, session(s14));
    report.check(run.held() == maxima, "full speed is kept while hot (the most cooling there is)");

    run.onQueue([&] { fans.temperature = std::nullopt; });
    // Shorter than the watchdog's 1.5 s, so a release within it comes from the lost temperature
    // and not from the client's silence.
    run.waitForRelease(1.0);
    const Reply blind = client.status();
    report.check(!run.held() && hasRevert(blind, RevertReason::temperatureUnavailable),
                 "losing the chip temperature gives the fans back");

    // A reading is put back just long enough for a request to be accepted, then removed, so that
    // the next request is judged without one.
    run.onQueue([&] { fans.temperature = 60; });
    client.apply(custom(slowPair));  // accepted: the fans are held again
    run.onQueue([&] { fans.temperature = std::nullopt; });
    const Reply unread = client.apply(fullSpeed);
    report.check(hasRefusal(unread, FanControlRefusal::noTemperature), "no manual control without a chip temperature");

    // The temperature returns together with the stall, which leaves the stopped fan as the only
    // reason to give the fans back.
    run.onQueue([&] {
        fans.temperature = 60;
        fans.spinning = false;
    });
    const Reply s17 = client.apply(custom(slowPair));
    // 1.6 s against the 1.0 s stall timeout.
    heartbeats(client, 8, 0.2, session(s17));
    const Reply stalled = client.status();
    report.check(!run.held() && hasRevert(stalled, RevertReason::fanNotResponding),
                 "a fan that stays stopped gives the fans back");
}

// 18 to 21: refused writes, a drifted hold, automatic and an unsupported Mac.
void hardwareChecks(Run& run) {
    Report& report = run.report;
    Client& client = *run.clientC;
    auto& fans = run.fans;

    // The fans must spin again, or the stall from the group before would end the holds made below.
    run.onQueue([&] {
        fans.spinning = true;
        fans.rejectsWrites = true;
    });
    const Reply rejected = client.apply(fullSpeed);
    // Checks the refusal, the reported mode and the fans themselves, since a status could claim
    // automatic while a fan was still held.
    report.check(hasRefusal(rejected, FanControlRefusal::hardwareRejected) && hasMode(rejected, automatic) && !run.held(),
                 "a refused SMC write leaves the fans on automatic");

    run.onQueue([&] { fans.rejectsWrites = false; });
    const Reply s19 = client.apply(fullSpeed);
    // Changed directly in the simulated fans, so the service learns of the drift only by comparing
    // them with its targets.
    run.onQueue([&] { fans.held = driftedHold; });
    client.heartbeat(session(s19));
    report.check(run.held() == maxima, "a heartbeat puts a drifted hold back");

    const Reply back = client.apply(automatic);
    report.check(!run.held() && hasMode(back, automatic), "automatic gives the fans back");

    run.onQueue([&] { fans.supportValue = FanControlSupport::makeUnsupported("test"); });
    const Reply unsupported = client.apply(fullSpeed);
    // Support is restored before the result is judged, because the stop checks that follow need
    // full speed to be accepted.
    run.onQueue([&] { fans.supportValue = FanControlSupport::supported; });
    report.check(hasRefusal(unsupported, FanControlRefusal::unsupported) && !run.held(), "an unsupported Mac is refused");
}

// 22 to 25: the stop pair, one variant per row.
struct StopVariant {
    std::string_view words;  // placed into the first line's name
    int refusals;            // release refusals given to the short stop
    bool expected;           // its expected result
};
// Three refusals run out within the short stop's retries, while 1000 outlast them, so the first
// stop must report success and the second failure.
constexpr StopVariant stopVariants[] = {{"briefly refuses", 3, true}, {"keeps refusing", 1000, false}};

void stopChecks(Run& run) {
    for (const auto& variant : stopVariants) {
        // Each variant needs a hold of its own, because the one before it ends with the fans
        // released.
        run.clientC->apply(fullSpeed);
        const bool released =
            run.onQueue([&] { return stopWithShortRetries(*run.service, run.fans, variant.refusals); });
        // The reported result and the real state must agree. With 1000 refusals the stop returns
        // false and the fans are still held, so both halves are true.
        run.report.check(released == variant.expected && run.held().has_value() != variant.expected,
                         "a stopping helper whose fans it " + std::string(variant.words) +
                             " to release reports whether they're back on automatic");
        // The service's tick retries the pending release every tick and now succeeds.
        run.onQueue([&] { run.fans.releaseRefusals = 0; });
        run.waitForRelease(1.0);
        // After the brief refusals the fans are already free here; the variant that keeps refusing
        // is the one that depends on the later retry.
        run.report.check(!run.held(), "the helper keeps trying until the fans are back on automatic");
    }
}

// 26: the application removed.
void uninstallCheck(Run& run) {
    run.clientC->apply(fullSpeed);
    run.installed->setValue(false);
    // Stays under the watchdog's 1.5 s, so the release has to come from the removal.
    run.waitForRelease(1.0);
    // The second flag holds the value passed to the uninstall callback, so it is true only if the
    // service also reported the fans as released.
    run.report.check(!run.held() && run.releasedOnUninstall->value(),
                     "removing Calvane.app gives the fans back and stops the helper");
    run.clientC->invalidate();
}

}  // namespace

// False means the run could not go on. Failed checks are counted in the report and still give
// true, so callers must look at both.
bool runChecks(Run& run) {
    if (!connectionChecks(run)) return false;
    watchdogAndPowerChecks(run);
    temperatureChecks(run);
    hardwareChecks(run);
    stopChecks(run);
    uninstallCheck(run);
    return true;
}

// Clients stop before the servers they talk to. Empty pointers are skipped because a run that
// ended early never made the later ones.
void Run::stop() {
    for (auto* client : {&clientA, &clientB, &clientC})
        if (*client) (*client)->stop();
    for (auto* server : {&serverA, &serverB})
        if (*server) (*server)->stop();
    // An empty job waits for what the stopped connections had already put on the queue, so none of
    // it runs after the objects below are destroyed.
    onQueue([] {});
    clientA.reset();
    clientB.reset();
    clientC.reset();
    serverA.reset();
    serverB.reset();
}

}  // namespace calvane::selftest
