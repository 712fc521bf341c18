/*
 * Turns a requested mode into one target speed per fan, or a refusal. The fans' own limits are
 * checked before the mode's speeds, since both full speed and clamping rely on them. These
 * functions keep no state.
 */
#include "CalvaneCore/FanControlPolicy.hpp"

#include <cmath>

namespace calvane::FanControlPolicy {

bool isPlausible(const FanLimits& l) {
    return plausibleMinimum.contains(l.minimumRPM) && plausibleMaximum.contains(l.maximumRPM) &&
           l.maximumRPM >= l.minimumRPM + 100;
}

// With limits 1200 and 6000, 900 gives 1200 and 7000 gives 6000. NaN would pass through unchanged,
// so targets refuses non-finite speeds first.
double clamp(double rpm, const FanLimits& l) {
    const double raised = rpm <= l.minimumRPM ? l.minimumRPM : rpm;
    return l.maximumRPM < raised ? l.maximumRPM : raised;
}

std::variant<FanSpeeds, FanControlRefusal> targets(const FanControlMode& mode, const std::vector<FanLimits>& fans) {
    if (mode.value == FanControlMode::automatic) return FanSpeeds{};
    if (fans.empty()) return FanControlRefusal::noFans;
    for (const auto& fan : fans)
        if (!isPlausible(fan)) return FanControlRefusal::implausibleLimits;

    FanSpeeds out;
    if (mode.value == FanControlMode::fullSpeed) {
        for (const auto& fan : fans) out[fan.index] = fan.maximumRPM;
        return out;
    }
    const auto& requested = mode.customSpeeds;
    // Same index sets: as many entries, and every fan named.
    if (requested.size() != fans.size()) return FanControlRefusal::invalidRequest;
    for (const auto& fan : fans)
        if (!requested.contains(fan.index)) return FanControlRefusal::invalidRequest;
    for (const auto& [index, rpm] : requested)
        if (!std::isfinite(rpm)) return FanControlRefusal::invalidRequest;
    // The index checks above guarantee that `at` finds an entry.
    for (const auto& fan : fans) out[fan.index] = clamp(requested.at(fan.index), fan);
    return out;
}

bool isMaximumCooling(const FanSpeeds& targets, const std::vector<FanLimits>& fans) {
    if (fans.empty()) return false;
    for (const auto& fan : fans) {
        const auto it = targets.find(fan.index);
        // A fan without a target counts as 0 RPM. For a maximum of 6000, a target of 5999 is
        // enough and 5998 is not.
        const double target = it == targets.end() ? 0 : it->second;
        if (!(target >= fan.maximumRPM - 1)) return false;
    }
    return true;
}

}  // namespace calvane::FanControlPolicy
