/*
 * Turns readings into the short texts, colours and levels the sections show. The functions keep no
 * state apart from the cached processor count, and those returning an optional use nothing to mean
 * there is nothing to show.
 */
#include "Calvane/PanelSections/SectionTexts.hpp"

#include <unistd.h>

#include <cmath>

#include "CalvaneCore/Formatters.hpp"

namespace calvane {

std::optional<double> gaugeTarget(const FanReading& fan) {
    // The gap must exceed 150: at 2000 RPM a target of 2150 gives nothing, while 2151 gives a
    // level.
    if (fan.maximumRPM > fan.minimumRPM && fan.targetRPM > 0 && std::abs(fan.targetRPM - fan.rpm) > 150)
        return fan.level(fan.targetRPM);
    return std::nullopt;
}

std::string fanSpeedText(double rpm) {
    // Written as a negation so that NaN also reads as "Off" and never reaches the integer
    // conversion.
    if (!(rpm >= 1)) return "Off";
    return std::to_string(static_cast<long long>(roundedInt(rpm))) + " RPM";
}

std::optional<std::string> gpuText(double gpuShare) {
    if (!(gpuShare >= 0.005)) return std::nullopt;
    return "GPU " + formatPercent(gpuShare);
}

// Each bound belongs to the colour above it: 0.5 is already orange.
NamedColor peakColor(double level) {
    if (level < 0.25) return NamedColor::green;
    if (level < 0.5) return NamedColor::yellow;
    if (level < 0.75) return NamedColor::orange;
    return NamedColor::red;
}

std::optional<std::string> thermalNote(ThermalState state) {
    switch (state) {
    case ThermalState::fair: return "Warm";
    case ThermalState::serious: return "Hot: macOS is slowing things down";
    case ThermalState::critical: return "Very hot";
    case ThermalState::nominal: break;
    }
    return std::nullopt;
}

std::optional<std::string> temperatureText(std::optional<double> celsius) {
    if (!celsius) return std::nullopt;
    return std::to_string(static_cast<long long>(roundedInt(*celsius))) + "\u00B0";
}

std::optional<std::string> busyText(std::optional<double> percent) {
    if (!percent) return std::nullopt;
    return std::to_string(static_cast<long long>(roundedInt(*percent))) + "%";
}

// Picks the largest unit that fits and rounds down, by elapsed time and not by calendar: 36 hours
// back is one whole day, so "yesterday", and 10 days back is "last week". Units without special
// names keep the number, as in "1 hour ago".
std::string relativeTimeText(Date date, Date now) {
    const double seconds = date.timeIntervalSince(now);
    const bool future = seconds > 0;
    const double span = std::abs(seconds);
    struct Unit {
        double length;
        const char* name;
        const char* last;
        const char* next;
    };
    static const Unit units[] = {
        {365.0 * 86400, "year", "last year", "next year"},
        {30.0 * 86400, "month", "last month", "next month"},
        {7.0 * 86400, "week", "last week", "next week"},
        {86400, "day", "yesterday", "tomorrow"},
        {3600, "hour", nullptr, nullptr},
        {60, "minute", nullptr, nullptr},
        {1, "second", nullptr, nullptr},
    };
    // Stops NaN and infinity before the cast to an integer below.
    if (!std::isfinite(span) || span < 1) return "now";
    for (const Unit& unit : units) {
        if (span < unit.length) continue;
        const long long count = static_cast<long long>(std::floor(span / unit.length));
        if (count == 1 && unit.last) return future ? unit.next : unit.last;
        const std::string amount = std::to_string(count) + " " + unit.name + (count == 1 ? "" : "s");
        return future ? "in " + amount : amount + " ago";
    }
    return "now";
}

int processorCount() {
    static const int count = [] {
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        return online > 0 ? static_cast<int>(online) : 1;
    }();
    return count;
}

}  // namespace calvane
