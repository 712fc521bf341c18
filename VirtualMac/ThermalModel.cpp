/*
 * Steps a small thermal simulation of one die and its fans. Each call to advance() first moves the
 * fans by the temperature the last step left, then turns their airflow into a thermal resistance,
 * limits CPU power by it, and lets the die drift towards the resulting equilibrium. Callers steer
 * the fans by changing mode, target and stall through fans(), and a change moves a fan only at the
 * next step.
 */
#include "VirtualMac/ThermalModel.hpp"

#include <algorithm>
#include <cmath>

namespace calvane::virtualmac {

ThermalModel::ThermalModel(const ThermalConstants& constants, const std::vector<FanSpec>& fans)
    : constants_(constants),
      cpuWatts_(constants.idleCPUWatts),
      gpuWatts_(constants.gpuWatts),
      dramWatts_(constants.dramIdleWatts) {
    for (const auto& fanProfile : fans) {
        FanState f;
        f.fanProfile = fanProfile;
        f.actualRPM = f.targetRPM = fanProfile.stopsWhenCool ? 0 : fanProfile.minimumRPM;
        fans_.push_back(f);
    }
    // Start at the idle equilibrium.
    const double resistance = constants_.stillResistance + (constants_.fullResistance - constants_.stillResistance) * airflow();
    // Half the GPU's power heats this die. With the default constants and no fans: 24 + (2 + 0.5 *
    // 1) * 2 = 29 °C.
    cpuCelsius_ = constants_.ambientCelsius + (constants_.idleCPUWatts + 0.5 * constants_.gpuWatts) * resistance;
}

double ThermalModel::gpuTemperature() const {
    return constants_.ambientCelsius + (cpuCelsius_ - constants_.ambientCelsius) * 0.9;
}

ThermalState ThermalModel::thermalState() const {
    if (cpuCelsius_ >= constants_.criticalCelsius) return ThermalState::critical;
    if (cpuCelsius_ >= constants_.seriousCelsius) return ThermalState::serious;
    if (cpuCelsius_ >= constants_.fairCelsius) return ThermalState::fair;
    return ThermalState::nominal;
}

double ThermalModel::airflow() const {
    if (fans_.empty()) return 0;
    double sum = 0;
    // A fan with no maximum adds no air but still counts in the average.
    for (const auto& f : fans_)
        if (f.fanProfile.maximumRPM > 0) sum += std::clamp(f.actualRPM / f.fanProfile.maximumRPM, 0.0, 1.0);
    return sum / static_cast<double>(fans_.size());
}

double ThermalModel::automaticSpeed(FanState& fan) {
    const double t = cpuCelsius_;
    const auto& c = constants_;
    if (fan.fanProfile.stopsWhenCool) {
        // Between the two thresholds the fan keeps its state: at 60 °C with the defaults, a
        // turning fan stays at its minimum and a resting one stays at 0.
        if (fan.running && t < c.fanStopCelsius) fan.running = false;
        else if (!fan.running && t >= c.fanStartCelsius) fan.running = true;
        if (!fan.running) return 0;
    }
    const double share = std::clamp((t - c.fanStartCelsius) / (c.fanFullCelsius - c.fanStartCelsius), 0.0, 1.0);
    return fan.fanProfile.minimumRPM + (fan.fanProfile.maximumRPM - fan.fanProfile.minimumRPM) * share;
}

void ThermalModel::advance(double seconds, double load, double gpuLoad) {
    if (!(seconds > 0)) return;
    load = std::isfinite(load) ? std::clamp(load, 0.0, 1.0) : 0.0;
    gpuLoad_ = std::isfinite(gpuLoad) ? std::clamp(gpuLoad, 0.0, 1.0) : 0.0;
    const auto& c = constants_;
    gpuWatts_ = c.gpuWatts + (std::max(c.maximumGPUWatts, c.gpuWatts) - c.gpuWatts) * gpuLoad_;

    for (auto& fan : fans_) {
        double wanted;
        if (fan.mode == FanMode::manual) {
            // Only the speed aimed for is clamped; targetRPM keeps the written value.
            wanted = std::clamp(fan.targetRPM, fan.fanProfile.minimumRPM, fan.fanProfile.maximumRPM);
        } else {
            // System mode comes here too, so any target written outside manual mode is replaced by
            // the curve's.
            wanted = automaticSpeed(fan);
            fan.targetRPM = wanted;
        }
        if (fan.stalled) {
            fan.actualRPM = 0;
            continue;
        }
        const double step = c.fanSlewRPMPerSecond * seconds;
        fan.actualRPM += std::clamp(wanted - fan.actualRPM, -step, step);
    }

    const double resistance = c.stillResistance + (c.fullResistance - c.stillResistance) * airflow();
    double watts = c.idleCPUWatts + (c.maximumCPUWatts - c.idleCPUWatts) * load;
    // The chip holds its die at the throttle point by cutting power.
    const double allowed = (c.throttleCelsius - c.ambientCelsius) / resistance - 0.5 * gpuWatts_;
    // Solved from the equilibrium below: at 4 °C per watt, 76 / 4 - 0.5 = 18.5 W. Idle power is
    // never cut, so the die can still pass the throttle point.
    if (watts > allowed) watts = std::max(c.idleCPUWatts, allowed);
    cpuWatts_ = watts;
    // Memory traffic follows what the CPU actually draws and what the GPU does.
    const double cpuShare = c.maximumCPUWatts > c.idleCPUWatts ? (watts - c.idleCPUWatts) / (c.maximumCPUWatts - c.idleCPUWatts) : 0;
    dramWatts_ = c.dramIdleWatts + (c.dramBusyWatts - c.dramIdleWatts) * std::clamp((cpuShare + gpuLoad_) / 2, 0.0, 1.0);
    const double equilibrium = c.ambientCelsius + (watts + 0.5 * gpuWatts_) * resistance;
    // The exponential form cannot overshoot however long the step; one time constant closes about
    // 63% of the gap.
    cpuCelsius_ += (equilibrium - cpuCelsius_) * (1 - std::exp(-seconds / c.timeConstant));
}

}  // namespace calvane::virtualmac
