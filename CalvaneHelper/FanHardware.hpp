// The daemon's view of the fans: whether this Mac is supported, each fan's speed range,
// the current speeds and the chip temperature, and holding fans at targets, checking a
// hold and giving the fans back to the system. Readers never fail (an unread speed is
// missing, an unread limit 0, an unread temperature absent); operations report by their
// result and never log. A failed release may be repeated and starts again from the first
// fan. Used from one thread at a time (the service's control queue).
#pragma once

#include <optional>
#include <vector>

#include "CalvaneCore/FanControlProtocol.hpp"

namespace calvane {

// What a tick reads: the chip temperature and the fans' speeds.
struct FanReadings {
    std::optional<double> dieTemperature;
    FanSpeeds speeds;
};

class FanHardware {
public:
    virtual ~FanHardware() = default;

    virtual FanControlSupport support() const = 0;
    virtual std::vector<FanLimits> limits() = 0;
    virtual FanSpeeds fanSpeeds() = 0;
    virtual std::optional<double> dieTemperature() = 0;
    // Both at once (hardware that can asks for them together).
    virtual FanReadings readings() { return {dieTemperature(), fanSpeeds()}; }
    // Puts each fan named in `targets` under manual control at its target.
    virtual bool hold(const FanSpeeds& targets) = 0;
    // Every fan named in `targets` is still manual and near its target.
    virtual bool isHolding(const FanSpeeds& targets) = 0;
    // Every fan back under the system's automatic control.
    virtual bool release() = 0;
};

}  // namespace calvane
