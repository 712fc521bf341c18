// Simulated fans for the self-test and the service's tests: plain fields that the test
// changes between requests, two fans by default, an idle speed of 1400 RPM.
#pragma once

#include "CalvaneHelper/FanHardware.hpp"

namespace calvane {

class FakeFans : public FanHardware {
public:
    static constexpr double idleRPM = 1400;

    FanControlSupport supportValue = FanControlSupport::supported;
    std::vector<FanLimits> limitsValue{{0, 1350, 5349}, {1, 1350, 5777}};
    std::optional<double> temperature = 60.0;
    bool spinning = true;
    bool rejectsWrites = false;
    std::optional<FanSpeeds> held;  // none: automatic
    int releaseRefusals = 0;        // how many of the next releases fail

    FanControlSupport support() const override { return supportValue; }
    std::vector<FanLimits> limits() override { return limitsValue; }
    FanSpeeds fanSpeeds() override;
    std::optional<double> dieTemperature() override { return temperature; }
    bool hold(const FanSpeeds& targets) override;
    bool isHolding(const FanSpeeds& targets) override { return held && *held == targets; }
    bool release() override;
};

}  // namespace calvane
