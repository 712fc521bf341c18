// Plain records in which every reading travels (fans, temperatures, power, process
// counters) and the small rules about the Mac the system runs on.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CalvaneCore/JSON.hpp"

namespace calvane {

// The kind of Mac. Intel code running translated on Apple silicon counts as appleSilicon.
struct HardwarePlatform {
    enum Case { appleSilicon, intel };
    Case value;

    constexpr HardwarePlatform(Case c) : value(c) {}
    static const std::array<HardwarePlatform, 2> allCases;

    // Display text, also the raw value: "Apple silicon", "Intel".
    std::string_view rawValue() const;
    static std::optional<HardwarePlatform> fromRawValue(std::string_view raw);

    static HardwarePlatform detect(std::optional<int> arm64, std::optional<int> translated, bool runningSliceIsARM);
    // The architecture this code was compiled for: "x86_64" or "arm64".
    static std::string_view runningSlice();

    friend bool operator==(HardwarePlatform, HardwarePlatform) = default;
};

// Whether a Mac's fans stop when cool or idle at their minimum.
struct FanRest {
    enum Case { stops, turnsSlowly };
    Case value;

    constexpr FanRest(Case c) : value(c) {}
    static const std::array<FanRest, 2> allCases;

    // "fans stop when cool", "fans idle at minimum".
    std::string_view rawValue() const;
    static std::optional<FanRest> fromRawValue(std::string_view raw);

    static FanRest detect(HardwarePlatform platform, bool hasInternalBattery);

    friend bool operator==(FanRest, FanRest) = default;
};

// Length of one tick of the kernel's per-process CPU-time counters.
namespace KernelTimebase {
double nanosecondsPerTick(uint32_t numer, uint32_t denom, bool translated, std::optional<uint64_t> kernelTicksPerSecond);
}

// One fan at one moment.
struct FanReading {
    int index = 0;
    double rpm = 0;
    double minimumRPM = 0;
    double maximumRPM = 0;
    double targetRPM = 0;
    bool idlesAtMinimum = false;
    std::optional<double> restingRPM;

    int id() const { return index; }
    bool isSpinning() const { return rpm >= 1; }
    // The speed at which the fan rests: the larger of minimum and learned resting speed
    // for a fan that idles at its minimum, 0 for a fan that stops when cool.
    double idleRPM() const;
    // Share of the way from the level floor to the maximum at speed `s`, from 0 to 1.
    double level(double s) const;
    double level() const { return level(rpm); }
    bool isAboveIdle() const;
    // "Fan", "Left"/"Right", or "Fan N".
    std::string name(int fanCount) const;

    friend bool operator==(const FanReading&, const FanReading&) = default;
};

// Mean level of the fans (0 for none), and mean speed of the turning ones (0 for none).
double level(const std::vector<FanReading>& fans);
double averageRPM(const std::vector<FanReading>& fans);

// Power figures of one sample in watts; absent means no source gave the figure.
struct PowerReading {
    std::optional<double> systemWatts;
    std::optional<double> cpuWatts;
    std::optional<double> gpuWatts;
    std::optional<double> aneWatts;
    std::optional<double> dramWatts;

    // The value when finite and 0 <= value < 1000, otherwise absent.
    static std::optional<double> plausible(std::optional<double> watts);

    // With a positive systemWatts, drops each component figure above systemWatts x 1.5 + 1;
    // otherwise the reading unchanged.
    PowerReading limitedToSystem() const;

    friend bool operator==(const PowerReading&, const PowerReading&) = default;
};

// Die temperatures in degrees Celsius.
struct TemperatureReading {
    std::optional<double> cpu;
    std::optional<double> gpu;

    friend bool operator==(const TemperatureReading&, const TemperatureReading&) = default;
};

// Cumulative counters of one process as read at one moment.
struct ProcessCounters {
    int32_t pid = 0;
    uint64_t startTime = 0;
    uint64_t cpuNanoseconds = 0;
    std::optional<uint64_t> energyNanojoules;
    uint64_t gpuNanoseconds = 0;
    // The name of the program the process runs; exec changes it while the start time stays.
    // Empty when unknown.
    std::string command;

    friend bool operator==(const ProcessCounters&, const ProcessCounters&) = default;
};

// One reading of all processes, stamped with the system uptime in seconds.
struct CounterSnapshot {
    double time = 0;
    std::map<int32_t, ProcessCounters> processes;
};

}  // namespace calvane

namespace calvane::json {

template <>
struct Coder<FanReading> {
    static FanReading decode(const Value& v);
    static Value encode(const FanReading& f);
};

template <>
struct Coder<PowerReading> {
    static PowerReading decode(const Value& v);
    static Value encode(const PowerReading& p);
};

template <>
struct Coder<TemperatureReading> {
    static TemperatureReading decode(const Value& v);
    static Value encode(const TemperatureReading& t);
};

}  // namespace calvane::json
