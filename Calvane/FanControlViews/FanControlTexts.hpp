// The texts the fan-control views show for the model's state.
#pragma once

#include <optional>
#include <string>

#include "Calvane/FanControl/FanControl.hpp"

namespace calvane::FanControlTexts {

// "Auto", "Full Speed", "Custom".
std::string label(FanControl::Choice choice);
FanControl::Choice choice(const FanControlMode& mode);

// The note shown while a manual mode is held. The chip's limit (the status's, else 95,
// truncated) is named only when the daemon would revert at it: not at maximum cooling,
// which the daemon keeps whatever the temperature.
std::string manualNote(const FanControlMode& mode, const std::optional<FanControlStatus>& status);

// A slider's speed snapped to a multiple of 50 RPM (halves away from zero).
double snappedRPM(double rpm);

// The settings section's "Helper" row.
std::string helperStatusText(const FanControl::Setup& setup);

}  // namespace calvane::FanControlTexts
