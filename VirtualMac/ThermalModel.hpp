// The virtual Mac's physics in plain numbers: CPU and GPU power follow their loads, the
// memory's follows both, the neural engine draws a steady trickle, the die
// temperature follows power with a first-order lag and a cooling that grows with the air
// the fans move, and each fan slews towards the speed its mode asks for (the automatic
// curve, a written target, or nothing while stalled). The thermal pressure the system
// reports follows the die temperature.
#pragma once

#include <cstdint>
#include <vector>

#include "Platform/Kernel/ThermalState.hpp"

namespace calvane::virtualmac {

struct FanSpec {
    double minimumRPM = 0;
    double maximumRPM = 0;
    bool stopsWhenCool = false;
};

struct ThermalConstants {
    double ambientCelsius = 24;
    double idleCPUWatts = 2;
    double maximumCPUWatts = 30;
    double gpuWatts = 1;          // the graphics processor's draw when idle
    double otherWatts = 4;        // the rest of the machine, for the total
    double stillResistance = 2;   // °C per watt with the fans stopped
    double fullResistance = 1;    // °C per watt with every fan at its maximum
    double timeConstant = 15;     // seconds of the die temperature's lag
    double fanStartCelsius = 70;  // automatic fans leave their rest here
    double fanStopCelsius = 55;   // and fans that stop when cool stop again below here
    double fanFullCelsius = 95;   // automatic fans reach their maximum here
    double fanSlewRPMPerSecond = 300;
    double throttleCelsius = 100;  // power is cut so the die stays at or below this
    double maximumGPUWatts = 12;   // the graphics processor's draw when fully busy
    double aneWatts = 0.05;        // the neural engine's draw, steady
    // The die temperatures from which the system reports fair, serious (it is cutting
    // power: near the throttle point) and critical thermal pressure.
    double fairCelsius = 85;
    double seriousCelsius = 95;
    double criticalCelsius = 99;
    double dramIdleWatts = 0.3;    // the memory's draw when CPU and GPU are idle
    double dramBusyWatts = 1.8;    // and when both are fully busy
};

// Fan modes as the SMC's mode keys hold them.
struct FanMode {
    enum Case : uint8_t { automatic = 0, manual = 1, system = 3 };
};

struct FanState {
    FanSpec fanProfile;
    double actualRPM = 0;
    double targetRPM = 0;  // the automatic curve's speed, or the written target in manual mode
    uint8_t mode = FanMode::automatic;
    bool stalled = false;
    bool running = false;  // hysteresis of a fan that stops when cool
};

class ThermalModel {
public:
    ThermalModel(const ThermalConstants& constants, const std::vector<FanSpec>& fans);

    // Moves the model on by `seconds` under `load` and `gpuLoad` (0 to 1 of the CPU's and
    // the GPU's capacity).
    void advance(double seconds, double load, double gpuLoad = 0);

    double cpuTemperature() const { return cpuCelsius_; }
    double gpuTemperature() const;
    double cpuWatts() const { return cpuWatts_; }
    double gpuWatts() const { return gpuWatts_; }
    double aneWatts() const { return constants_.aneWatts; }
    double dramWatts() const { return dramWatts_; }
    double systemWatts() const { return cpuWatts_ + gpuWatts_ + aneWatts() + dramWatts_ + constants_.otherWatts; }
    // The thermal pressure at the current die temperature.
    ThermalState thermalState() const;
    // The GPU's load at the last step, 0 to 1.
    double gpuLoad() const { return gpuLoad_; }
    const ThermalConstants& constants() const { return constants_; }
    double ambient() const { return constants_.ambientCelsius; }

    std::vector<FanState>& fans() { return fans_; }
    const std::vector<FanState>& fans() const { return fans_; }

private:
    double airflow() const;
    // The automatic curve's speed for `fan` at the current temperature (keeps its hysteresis).
    double automaticSpeed(FanState& fan);

    ThermalConstants constants_;
    std::vector<FanState> fans_;
    double cpuCelsius_;
    double cpuWatts_;
    double gpuWatts_;
    double dramWatts_;
    double gpuLoad_ = 0;
};

}  // namespace calvane::virtualmac
