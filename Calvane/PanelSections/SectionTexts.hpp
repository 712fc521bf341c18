// The small rules of the panel's sections, apart from their widgets: a fan's gauge target
// and speed text, the GPU figure, a spin-up's peak colour, the thermal note, the metrics'
// values and the relative time of a recorded spin-up.
#pragma once

#include <optional>
#include <string>

#include "Calvane/Controls/Theme.hpp"
#include "CalvaneCore/Date.hpp"
#include "CalvaneCore/Readings.hpp"
#include "Platform/Kernel/ThermalState.hpp"

namespace calvane {

// The gauge's target level: only when the fan has a range, a target and the target lies
// more than 150 RPM from the current speed.
std::optional<double> gaugeTarget(const FanReading& fan);

// "2400 RPM" (no digit grouping) from 1 RPM up, "Off" below.
std::string fanSpeedText(double rpm);

// "GPU 12%" from a GPU share of 0.005 up, nothing below.
std::optional<std::string> gpuText(double gpuShare);

// A spin-up's symbol colour by its peak level: green, yellow, orange, red at 0.25 steps.
NamedColor peakColor(double peakLevel);

// The fans card's thermal note: "Warm", "Hot: macOS is slowing things down", "Very hot",
// or none while nominal.
std::optional<std::string> thermalNote(ThermalState state);

// "62°" from a temperature, nothing without one.
std::optional<std::string> temperatureText(std::optional<double> celsius);
// "37%" from a GPU busy figure in percent, nothing without one.
std::optional<std::string> busyText(std::optional<double> percent);

// `date` relative to `now` in English, in the named style with wide units: "now",
// "5 seconds ago", "in 5 minutes", "yesterday", "tomorrow", "last week", "3 months ago".
std::string relativeTimeText(Date date, Date now);

// The number of processors online, read once per process.
int processorCount();

}  // namespace calvane
