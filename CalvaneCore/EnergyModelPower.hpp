// Watts from the chip's energy counters: which component a counter channel counts for, and
// the joules of an interval turned into CPU, GPU, neural-engine and memory power, with
// invalid, stalled and implausible figures dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "CalvaneCore/Readings.hpp"

namespace calvane {

// The part of the chip an energy channel counts for.
struct EnergyComponent {
    enum Case { cpu, gpu, gpuCoarse, ane, dram };
    Case value;

    constexpr EnergyComponent(Case c) : value(c) {}

    // The component a channel name counts for, or nothing.
    static std::optional<EnergyComponent> fromChannel(std::string_view channel);

    // "DIE_" followed by one or more numerals.
    static bool isDiePrefix(std::string_view text);
    // The name is the unit, ends with " " and the unit, or is a die prefix, "_" and the unit.
    static bool isUnit(std::string_view name, std::string_view unit);
    // The name's last word, without a die prefix, is the unit optionally followed by an index
    // (a numeral, then numerals and "_").
    static bool isIndexedUnit(std::string_view name, std::string_view unit);

    friend auto operator<=>(EnergyComponent, EnergyComponent) = default;
};

// Turns the joules of successive intervals into watts. Keeps which of cpu and dram last
// reported exactly zero: a stalled counter's next interval is discarded too.
struct EnergyModelPower {
    std::set<EnergyComponent> stalled;

    // Watts of one interval; systemWatts is always absent.
    PowerReading reading(const std::vector<std::pair<EnergyComponent, double>>& joules, double seconds);
};

}  // namespace calvane

template <>
struct std::hash<calvane::EnergyComponent> {
    std::size_t operator()(calvane::EnergyComponent c) const noexcept { return std::hash<int>()(c.value); }
};
