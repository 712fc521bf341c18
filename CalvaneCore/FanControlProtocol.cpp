/*
 * Maps the protocol's enumerations to their wire names and user texts, builds the code-signing
 * requirement strings and assembles the daemon's status record. Names and explanations sit in
 * tables indexed by the numeric case value, so each table must keep the order of its enum in the
 * header. Reading goes the other way through the same name table: the position of the matching
 * text becomes the case. FanControlStatus::make copies readings and engine state into one record
 * and replaces every number that is not finite on the way.
 */
#include "CalvaneCore/FanControlProtocol.hpp"
#include "CalvaneCore/Finite.hpp"

#include <cmath>
#include <limits>

namespace calvane {
namespace {

// The case of `E` whose name is `raw`, from the names listed in case order.
template <class E, std::size_t N>
std::optional<E> caseNamed(const std::array<std::string_view, N>& names, std::string_view raw) {
    // The position found is cast straight to the case: "tooHot" is entry 5 of refusalNames and
    // gives case 5. The comparison is exact, including upper and lower case, and an unknown text
    // gives none.
    for (std::size_t i = 0; i < N; ++i)
        if (names[i] == raw) return E(static_cast<typename E::Case>(i));
    return std::nullopt;
}

// Indexed by FanControlRefusal::Case. The size is written by hand, and an array with too few
// initializers still compiles with empty names at its end, so a new case needs its entry here, in
// the explanations and in allCases.
constexpr std::array<std::string_view, 7> refusalNames = {
    "unsupported", "noFans", "implausibleLimits", "invalidRequest", "noTemperature", "tooHot", "hardwareRejected"};

constexpr std::array<std::string_view, 7> refusalExplanations = {
    "This Mac doesn't let apps set its fan speeds.",
    "This Mac has no fans to control.",
    "Calvane couldn't read this Mac's fan speed range, so it leaves the fans to macOS.",
    "That fan setting isn't valid.",
    "Calvane can't read the chip's temperature, so it leaves the fans to macOS.",
    "The Mac is too hot to slow the fans right now. macOS keeps control until it cools down.",
    "The Mac didn't accept the fan setting, so macOS keeps control.",
};

// Each name also occurs in revertNames, but at another position: sleep is 1 here and 3 there.
constexpr std::array<std::string_view, 6> eventNames = {"clientDisconnected", "sleep",          "wake",
                                                        "helperStarted",      "helperStopping", "uninstalled"};

// These texts are also the JSON form of a RevertReason, so renaming an entry changes what a peer
// has to understand.
constexpr std::array<std::string_view, 12> revertNames = {
    "requested", "clientDisconnected", "watchdog", "sleep", "wake", "helperStarted", "helperStopping",
    "uninstalled", "thermal", "temperatureUnavailable", "fanNotResponding", "writeFailed"};

// Fixed explanations by reason; requested has none and thermal is built from its temperature.
constexpr std::array<std::string_view, 12> revertExplanations = {
    "",
    "Back on automatic: Calvane quit while it held the fans.",
    "Back on automatic: Calvane stopped responding.",
    "Back on automatic: the Mac went to sleep.",
    "Back on automatic: the Mac went to sleep.",
    "Back on automatic: the fan helper restarted.",
    "Back on automatic: the fan helper restarted.",
    "Back on automatic: Calvane was moved or removed.",
    "",
    "Back on automatic: Calvane lost the chip's temperature.",
    "Back on automatic: a fan didn't respond.",
    "Back on automatic: the Mac didn't accept a fan setting.",
};

// The temperature as a whole number of degrees ("97°"), or "its limit" when it cannot be shown.
std::string thermalPart(std::optional<double> temperature) {
    if (!temperature) return "its limit";
    const double rounded = std::round(*temperature);  // halves away from zero
    // The int64 range is [-2^63, 2^63); both bounds are exact doubles.
    if (!std::isfinite(rounded) || rounded < -9223372036854775808.0 || rounded >= 9223372036854775808.0)
        return "its limit";
    // The range check has to come first, because converting a double outside the int64 range is
    // undefined behaviour. Going through an integer also drops the decimals that std::to_string
    // prints for a double: 96.6 is rounded to 97.0 and shown as "97°".
    return std::to_string(static_cast<int64_t>(rounded)) + "\u00B0";
}

// For fields that have no absent state. Finite values pass unchanged, negative ones included.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0; }

}  // namespace

// Written in Apple's code requirement language; all three conditions must hold: the signing
// identifier, a certificate chain that ends at Apple, and our team as the organizational unit of
// the leaf certificate. The identifier is placed between quotes as it is, so it must not contain a
// quote itself.
std::string FanControlIdentity::requirement(std::string_view identifier) {
    std::string text = "identifier \"";
    text += identifier;
    text += "\" and anchor apple generic and certificate leaf[subject.OU] = \"";
    text += teamID;
    text += "\"";
    return text;
}

std::string FanControlIdentity::appRequirement() { return requirement(appIdentifier); }

// The daemon's label doubles as its signing identifier, so the helper has to be signed with
// exactly that text.
std::string FanControlIdentity::helperRequirement() { return requirement(label); }

// The constructor takes only a case and leaves the speeds empty, so a custom mode that holds
// targets is built here.
FanControlMode FanControlMode::makeCustom(FanSpeeds speeds) {
    FanControlMode mode(custom);
    mode.customSpeeds = std::move(speeds);
    return mode;
}

FanControlSupport FanControlSupport::makeUnsupported(std::string reason) {
    FanControlSupport support(unsupported);
    support.reason = std::move(reason);
    return support;
}

const std::array<FanControlRefusal, 7> FanControlRefusal::allCases = {
    unsupported, noFans, implausibleLimits, invalidRequest, noTemperature, tooHot, hardwareRejected};

std::string_view FanControlRefusal::rawValue() const { return refusalNames[value]; }

std::optional<FanControlRefusal> FanControlRefusal::fromRawValue(std::string_view raw) {
    return caseNamed<FanControlRefusal>(refusalNames, raw);
}

// The view points into a string literal, so it stays valid for the whole run of the program.
std::string_view FanControlRefusal::explanation() const { return refusalExplanations[value]; }

const std::array<FanControlEvent, 6> FanControlEvent::allCases = {clientDisconnected, sleep,          wake,
                                                                  helperStarted,      helperStopping, uninstalled};

std::string_view FanControlEvent::rawValue() const { return eventNames[value]; }

std::optional<FanControlEvent> FanControlEvent::fromRawValue(std::string_view raw) {
    return caseNamed<FanControlEvent>(eventNames, raw);
}

const std::array<RevertReason, 12> RevertReason::allCases = {
    requested, clientDisconnected, watchdog, sleep, wake, helperStarted, helperStopping,
    uninstalled, thermal, temperatureUnavailable, fanNotResponding, writeFailed};

std::string_view RevertReason::rawValue() const { return revertNames[value]; }

std::optional<RevertReason> RevertReason::fromRawValue(std::string_view raw) {
    return caseNamed<RevertReason>(revertNames, raw);
}

// Maps by name instead of casting the number, since the two enums count differently: helperStarted
// is 3 as an event and 5 as a reason. Leaving out a default lets the compiler warn when a new
// event is not handled.
RevertReason RevertReason::of(FanControlEvent event) {
    switch (event.value) {
        case FanControlEvent::clientDisconnected: return clientDisconnected;
        case FanControlEvent::sleep: return sleep;
        case FanControlEvent::wake: return wake;
        case FanControlEvent::helperStarted: return helperStarted;
        case FanControlEvent::helperStopping: return helperStopping;
        case FanControlEvent::uninstalled: return uninstalled;
    }
    return requested;  // not reached: every event is listed above
}

// The two empty entries of revertExplanations, requested and thermal, are never returned because
// their cases are taken first. A thermal revert at 97.2 degrees reads "Back on automatic: the chip
// reached 97°."; without a temperature it ends in "reached its limit."
std::optional<std::string> FanControlRevert::explanation() const {
    switch (reason.value) {
        case RevertReason::requested: return std::nullopt;
        case RevertReason::thermal: return "Back on automatic: the chip reached " + thermalPart(temperature) + ".";
        default: return std::string(revertExplanations[reason.value]);
    }
}

FanControlStatus FanControlStatus::make(FanControlSupport support, FanControlMode mode, uint64_t session,
                                        const std::vector<FanLimits>& limits, const FanSpeeds& fanSpeeds,
                                        const FanSpeeds& heldTargets, std::optional<double> dieTemperature,
                                        double thermalLimit, std::optional<FanControlRevert> lastRevert,
                                        std::optional<FanControlRefusal> refusal) {
    // A fan missing from the map and a fan whose value is not finite both come out as absent.
    const auto entry = [](const FanSpeeds& speeds, int64_t index) -> std::optional<double> {
        const auto it = speeds.find(index);
        if (it == speeds.end()) return std::nullopt;
        return finiteOrAbsent(it->second);
    };
    FanControlStatus status;
    status.protocolVersion = FanControlIdentity::protocolVersion;
    status.support = std::move(support);
    // Read before `mode` is moved into the status below. A session number passed along with
    // automatic is dropped.
    status.session = mode.isManual() ? session : 0;
    status.fans.reserve(limits.size());
    // The limits decide which fans are reported: a speed or target whose index has no limits entry
    // is left out.
    for (const auto& fan : limits) {
        status.fans.push_back(Fan{fan.index, finiteOrZero(fan.minimumRPM), finiteOrZero(fan.maximumRPM),
                                  entry(fanSpeeds, fan.index), entry(heldTargets, fan.index)});
    }
    if (mode.value == FanControlMode::custom) {
        // A custom mode's speeds are finite once the engine accepted them; keep any status encodable.
        for (auto& [index, rpm] : mode.customSpeeds) rpm = finiteOrZero(rpm);
    }
    status.mode = std::move(mode);
    status.dieTemperature = finiteOrAbsent(dieTemperature);
    status.thermalLimit = finiteOrZero(thermalLimit);
    // The revert was passed by value, so this cleans the status's own copy and leaves the caller's
    // record as it was.
    if (lastRevert) {
        lastRevert->date.timeIntervalSinceReferenceDate = finiteOrZero(lastRevert->date.timeIntervalSinceReferenceDate);
        lastRevert->temperature = finiteOrAbsent(lastRevert->temperature);
    }
    status.lastRevert = std::move(lastRevert);
    status.refusal = refusal;
    return status;
}

}  // namespace calvane
