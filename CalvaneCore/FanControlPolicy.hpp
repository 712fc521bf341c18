// Whether a fan's reported speed range can be trusted, and the target speed each fan is
// held at for a requested fan-control mode (or why the request is refused).
#pragma once

#include <variant>
#include <vector>

#include "CalvaneCore/FanControlProtocol.hpp"

namespace calvane {

namespace FanControlPolicy {

struct ClosedRange {
    double lower;
    double upper;
    bool contains(double x) const { return lower <= x && x <= upper; }  // false for NaN
};

// Believable minimum and maximum speeds of a fan, in RPM.
inline constexpr ClosedRange plausibleMinimum{300, 6000};
inline constexpr ClosedRange plausibleMaximum{1000, 12000};

// Both limits in their ranges and at least 100 RPM apart; false for any non-finite value.
bool isPlausible(const FanLimits& limits);

// `rpm` raised to the fan's minimum and then lowered to its maximum.
double clamp(double rpm, const FanLimits& limits);

// One target per fan for `mode` (none for automatic), or the refusal: noFans,
// implausibleLimits, invalidRequest, checked in that order. Each fan index appears once
// in `fans`.
std::variant<FanSpeeds, FanControlRefusal> targets(const FanControlMode& mode, const std::vector<FanLimits>& fans);

// Whether `targets` run every fan at (within 1 RPM of) its maximum; false without fans.
bool isMaximumCooling(const FanSpeeds& targets, const std::vector<FanLimits>& fans);

}  // namespace FanControlPolicy

}  // namespace calvane
