/*
 * Turns the model's choice, mode, status and set-up into the wording the fan-control views show.
 * The functions keep no state and depend only on their arguments. A mode goes through choice to
 * find its picker segment and label names that segment, while manualNote also asks the policy what
 * the mode means for the fans at hand.
 */
#include "Calvane/FanControlViews/FanControlTexts.hpp"

#include <cmath>
#include <variant>

#include "CalvaneCore/FanControlPolicy.hpp"
#include "CalvaneCore/Formatters.hpp"

namespace calvane::FanControlTexts {

std::string label(FanControl::Choice choice) {
    switch (choice) {
        case FanControl::Choice::automatic:
            return "Auto";
        case FanControl::Choice::fullSpeed:
            return "Full Speed";
        case FanControl::Choice::custom:
            return "Custom";
    }
    return "Auto";
}

FanControl::Choice choice(const FanControlMode& mode) {
    switch (mode.value) {
        case FanControlMode::fullSpeed:
            return FanControl::Choice::fullSpeed;
        case FanControlMode::custom:
            return FanControl::Choice::custom;
        default:
            return FanControl::Choice::automatic;
    }
}

std::string manualNote(const FanControlMode& mode, const std::optional<FanControlStatus>& status) {
    // 95 stands when there is no status, or when its limit is NaN, infinite or too large for the
    // cast, whose result would be undefined.
    int64_t limit = 95;
    if (status) {
        const double t = status->thermalLimit;
        // Finite and inside the signed 64-bit range (2^63 is exact as a double).
        if (std::isfinite(t) && t >= -9223372036854775808.0 && t < 9223372036854775808.0)
            limit = static_cast<int64_t>(t);
        std::vector<FanLimits> fans;
        for (const auto& fan : status->fans) fans.push_back(fan.limits());
        const auto targets = FanControlPolicy::targets(mode, fans);
        // The resolved speeds decide, not the mode's name. Without a status there are no fan
        // limits to test, so even full speed gets the longer note below.
        if (const auto* speeds = std::get_if<FanSpeeds>(&targets);
            speeds && FanControlPolicy::isMaximumCooling(*speeds, fans))
            return "Back to automatic when Calvane quits or the Mac sleeps.";
    }
    return "Back to automatic when Calvane quits, the Mac sleeps, or the chip reaches " + std::to_string(limit) + "°.";
}

// 1374 / 50 = 27.48 rounds to 27 and gives 1350; 1375 / 50 = 27.5 rounds to 28 and gives 1400.
double snappedRPM(double rpm) { return static_cast<double>(roundedInt(rpm / 50) * 50); }

std::string helperStatusText(const FanControl::Setup& setup) {
    switch (setup.value) {
        case FanControl::Setup::notInstalled:
            return "Not set up";
        case FanControl::Setup::needsApproval:
            return "Waiting for approval in Login Items";
        case FanControl::Setup::ready:
            return "On";
        case FanControl::Setup::failed:
            return "Not working";
        case FanControl::Setup::unavailable:
            return "Not available on this Mac";
    }
    return "";
}

}  // namespace calvane::FanControlTexts
