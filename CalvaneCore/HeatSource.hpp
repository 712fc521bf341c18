// What heat is billed to (an application, a group of system processes, a system process
// or a command-line tool) and the per-interval figures of its processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CalvaneCore/JSON.hpp"

namespace calvane {

struct HeatSource {
    std::string key;   // bundle identifier, "system:<group or process>" or "tool:<process>"
    std::string name;  // display name
    std::optional<std::string> bundlePath;
    bool isSystem = false;

    const std::string& id() const { return key; }
    friend bool operator==(const HeatSource&, const HeatSource&) = default;
};

struct HeatSourceHash {
    std::size_t operator()(const HeatSource& s) const;
};

// One process's part of a source's figures in the last interval.
struct ProcessHeat {
    int32_t pid = 0;
    std::string name;
    double cpuCores = 0;  // CPU seconds per second of the interval
    double gpuShare = 0;  // GPU seconds per second of the interval
    double watts = 0;     // CPU and GPU heat together
    bool isMeasured = false;  // CPU part from the kernel's energy figure

    int32_t id() const { return pid; }
    friend bool operator==(const ProcessHeat&, const ProcessHeat&) = default;
};

// One ranked row: a source's figures in the last interval and its averaged heat.
struct AppHeat {
    HeatSource source;
    double cpuCores = 0;
    double gpuShare = 0;
    double watts = 0;
    double heat = 0;   // averaged heat in watts
    double share = 0;  // fraction of the summed heat of all sources, 0 to 1
    std::vector<ProcessHeat> processes;  // largest watts first

    const std::string& id() const { return source.key; }
    friend bool operator==(const AppHeat&, const AppHeat&) = default;
};

}  // namespace calvane

namespace calvane::json {

// {"key":…, "name":…, "bundlePath":… (left out when absent), "isSystem":…}
template <>
struct Coder<HeatSource> {
    static HeatSource decode(const Value& v);
    static Value encode(const HeatSource& s);
};

}  // namespace calvane::json
