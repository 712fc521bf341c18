// Turns the raw keys of any SMC key source into fan readings (learning each idling fan's
// resting speed), the hottest plausible CPU and GPU die temperatures and the SMC's power
// figures. Temperature sensors are discovered by walking the source's keys.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CalvaneCore/Readings.hpp"
#include "CalvaneCore/SMCValue.hpp"

namespace calvane {

// Power figures the SMC gives, in watts.
struct SMCPower {
    std::optional<double> system;
    std::optional<double> cpu;
    std::optional<double> gpu;

    friend bool operator==(const SMCPower&, const SMCPower&) = default;
};

// The sensor rules of one kind of Mac.
struct SMCSensorLayout {
    struct TemperatureKind {
        enum Case { cpu, gpu };
        Case value;
        constexpr TemperatureKind(Case c) : value(c) {}
        friend bool operator==(TemperatureKind, TemperatureKind) = default;
    };

    // Half-open range lowerBound <= t < upperBound.
    struct Range {
        double lowerBound;
        double upperBound;
        bool contains(double t) const { return t >= lowerBound && t < upperBound; }
        friend bool operator==(const Range&, const Range&) = default;
    };

    HardwarePlatform platform;
    Range plausibleTemperatures;

    // 5 up to 130 °C on Apple silicon, 5 up to 128 °C on Intel.
    static SMCSensorLayout forPlatform(HardwarePlatform platform);

    // Which die temperature a four-character key reports, if any.
    std::optional<TemperatureKind> temperatureKind(std::string_view key) const;

    friend bool operator==(const SMCSensorLayout&, const SMCSensorLayout&) = default;
};

// The learned resting speed of one fan that idles at its minimum.
struct RestingSpeed {
    std::optional<double> rpm;
    bool settled = false;
    std::vector<double> recent;  // last accepted samples, at most 3, oldest first

    // Takes the fan's current speed and range; returns the resting speed learned so far.
    std::optional<double> observe(double speed, double minimumRPM, double maximumRPM);
    // How far above its minimum a resting fan may run: 10 % of the range, at least 300 RPM.
    static double allowance(double minimumRPM, double maximumRPM);

    friend bool operator==(const RestingSpeed&, const RestingSpeed&) = default;
};

// Reads fans, temperatures and power from a key source. Not thread-safe: its owner calls it
// from one serial queue.
class SMCSensorReader {
public:
    struct TemperatureKeys {
        std::vector<std::string> cpu;
        std::vector<std::string> gpu;
        friend bool operator==(const TemperatureKeys&, const TemperatureKeys&) = default;
    };

    // Seconds on a monotonic clock.
    using Clock = std::function<double()>;
    // After its first three walks, discovery walks again at most this often while no
    // sensor has been found, or while the walk that found them was cut short.
    static constexpr double rediscoveryInterval = 60;

    // Without a fan rest the reader takes `stops` on Apple silicon and `turnsSlowly` on Intel.
    // With a clock, discovery keeps trying slowly after three fruitless walks (a brief
    // failure of the temperature keys must not hide temperatures for the session).
    // Reads nothing from the source.
    SMCSensorReader(std::shared_ptr<SMCKeySource> source, HardwarePlatform platform,
                    std::optional<FanRest> fanRest = std::nullopt, Clock clock = {});
    SMCSensorReader(const SMCSensorReader&) = delete;
    SMCSensorReader& operator=(const SMCSensorReader&) = delete;

    // The decoded value of a key, or nothing when it is missing or does not decode.
    std::optional<double> read(std::string_view key);

    std::vector<FanReading> fans();
    // Runs sensor discovery first while no sensor has been found or the source's key walk was
    // cut short (its list may lack sensors): at the first three calls, then (with a clock)
    // once a minute at most.
    TemperatureReading temperatures();
    SMCPower power();

    // Names of the discovered sensors; empty until temperatures() has run.
    TemperatureKeys temperatureKeys() const;
    // For each power group, the first key the source answers for at all.
    std::vector<std::string> powerKeys();

    const SMCSensorLayout& layout() const { return layout_; }
    FanRest fanRest() const { return fanRest_; }
    const std::map<int, RestingSpeed>& restingSpeeds() const { return restingSpeeds_; }
    const std::vector<uint32_t>& cpuSensors() const { return cpuSensors_; }
    const std::vector<uint32_t>& gpuSensors() const { return gpuSensors_; }
    int discoveryAttempts() const { return discoveryAttempts_; }

private:
    std::optional<double> readCode(uint32_t code);
    // The decoded values of several keys, asked of the source together.
    std::vector<std::optional<double>> readCodes(std::span<const uint32_t> codes);
    // The hottest plausible temperature of those read.
    std::optional<double> hottest(std::span<const std::optional<double>> temperatures) const;
    void discoverSensors();

    SMCSensorLayout layout_;
    FanRest fanRest_;
    std::shared_ptr<SMCKeySource> source_;
    std::map<int, RestingSpeed> restingSpeeds_;
    std::vector<uint32_t> cpuSensors_;
    std::vector<uint32_t> gpuSensors_;
    int discoveryAttempts_ = 0;
    Clock clock_;
    std::optional<double> lastDiscovery_;
    bool walkedAllKeys_ = false;  // the sensors came from a walk of all the source's keys
};

}  // namespace calvane
