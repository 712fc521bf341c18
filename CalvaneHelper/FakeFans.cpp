/*
 * Simulates fans in memory: an accepted hold stores its targets, which spinning fans then report
 * as their speeds at once, until a release drops them.
 */
#include "CalvaneHelper/FakeFans.hpp"

namespace calvane {

FanSpeeds FakeFans::fanSpeeds() {
    FanSpeeds speeds;
    for (const auto& fan : limitsValue) {
        double rpm = 0;
        if (spinning) {
            rpm = idleRPM;
            if (held)
                if (const auto it = held->find(fan.index); it != held->end()) rpm = it->second;
        }
        speeds[fan.index] = rpm;
    }
    return speeds;
}

bool FakeFans::hold(const FanSpeeds& targets) {
    if (rejectsWrites) return false;
    held = targets;
    return true;
}

bool FakeFans::release() {
    // With releaseRefusals at 2, two calls fail and the third releases.
    if (releaseRefusals > 0) {
        --releaseRefusals;
        return false;
    }
    held.reset();
    return true;
}

}  // namespace calvane
