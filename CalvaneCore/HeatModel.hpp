// Turns two readings of every process's counters into the heat, in watts, of each heat
// source (application, system group, system process or tool), kept as an exponential
// average so that a short burst does not outrank a steady load.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "CalvaneCore/HeatSource.hpp"
#include "CalvaneCore/Readings.hpp"

namespace calvane {

class HeatModel {
public:
    // One process's rates over one interval.
    struct Rates {
        int32_t pid = 0;
        double cpuCores = 0;        // CPU seconds per second of the interval
        double gpuNanoseconds = 0;  // GPU time of the interval
        std::optional<double> measuredWatts;  // from the kernel's energy counter

        friend bool operator==(const Rates&, const Rates&) = default;
    };

    using SourceLookup = std::function<HeatSource(int32_t pid)>;
    using NameLookup = std::function<std::string(int32_t pid)>;

    double timeConstant;  // seconds; values below 1 average as 1
    double defaultWattsPerCore = 1.5;

    explicit HeatModel(double timeConstant) : timeConstant(timeConstant) {}

    // Averaged heat in watts by source key.
    const std::unordered_map<std::string, double>& heat() const { return heat_; }

    // Steps the average from `from` to `to` (the caller passes `to` as `from` next time)
    // and returns every source with stored heat, hottest first. `cpuWatts` is the package
    // power above idle, `gpuWatts` the graphics power to divide by GPU time; a missing or
    // non-finite figure counts as absent. `source` and `name` are called once for every
    // process that takes part, `source` first, and only during the call.
    std::vector<AppHeat> update(const CounterSnapshot& from, const CounterSnapshot& to, std::optional<double> cpuWatts,
                                std::optional<double> gpuWatts, const SourceLookup& source, const NameLookup& name);

private:
    std::unordered_map<std::string, double> heat_;
    // The last source seen for every key in heat_ (both gain and lose keys together).
    std::unordered_map<std::string, HeatSource> sources_;
};

}  // namespace calvane
