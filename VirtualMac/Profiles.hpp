// The Macs the virtual Mac can play: their host facts, fans, fan-control key scheme,
// sensors, thermal constants and graphics driver.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "CalvaneCore/Readings.hpp"
#include "Platform/Kernel/SystemFacts.hpp"
#include "VirtualMac/ThermalModel.hpp"

namespace calvane::virtualmac {

// How manual fan control is reached.
struct FanKeyScheme {
    enum Case {
        unlockThenMode,  // "F%dMd", writable only after "Ftst" is 1 and the fans have settled
        lowercaseMode,   // "F%dmd", written directly
        directMode,      // "F%dMd", written directly
    };
    Case value;
    constexpr FanKeyScheme(Case c) : value(c) {}
    friend bool operator==(FanKeyScheme, FanKeyScheme) = default;
};

// A temperature key and how far above the die temperature it reads.
struct TemperatureSensor {
    std::string key;
    double offset = 0;
};

struct MacProfile {
    std::string name;
    std::string description;
    HardwarePlatform platform = HardwarePlatform::appleSilicon;
    SystemFacts facts;
    FanKeyScheme scheme = FanKeyScheme::unlockThenMode;
    std::vector<FanSpec> fans;
    ThermalConstants thermal;
    // After "Ftst" becomes 1 the fans are in system mode this long, refusing mode writes.
    double unlockSettleSeconds = 1.5;
    // How many of the host's busy CPUs make full load.
    double cores = 8;
    // How often the model steps.
    double tickSeconds = 0.1;
    std::vector<TemperatureSensor> cpuSensors;
    std::vector<TemperatureSensor> gpuSensors;
    bool hasBattery = false;
    // The class of its graphics driver in the IOKit registry.
    std::string acceleratorClass = "AGXAcceleratorG14X";
};

// "laptop", "desktop", "laptop-m5", "intel", "fanless", "test".
std::vector<std::string> profileNames();
std::optional<MacProfile> profileNamed(const std::string& name);

}  // namespace calvane::virtualmac
