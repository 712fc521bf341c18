// `--snapshot-fan-control PATH [--dark] [--state NAME]`: the fan-control card inside the
// demonstration panel, or the fan-control settings section, in a chosen state, written as
// a PNG without a daemon, a launcher or sampling. Main thread of a QApplication.
#pragma once

#include <optional>
#include <string>

#include "Calvane/FanControl/FanControl.hpp"
#include "CalvaneCore/Date.hpp"

namespace calvane {

// The status every state with a status shows: two fans on automatic, 62° of 95°.
FanControlStatus sampleFanControlStatus();

// What the forced model holds for a state name, and which view shows it.
struct ForcedFanControl {
    FanControl::Setup setup;
    FanControlMode mode;
    std::optional<FanControlStatus> status;
    std::optional<std::string> message;
    FanSpeeds customRPM;
    bool settingsView = false;  // the settings section in 500 × 400 points, not the panel

    friend bool operator==(const ForcedFanControl&, const ForcedFanControl&) = default;
};

// "setup", "approval", "full", "custom", "reverted", "settings"; any other name (compared
// exactly) is the ready card on automatic. `now` dates the reverted state's revert.
ForcedFanControl forcedFanControl(const std::string& state, Date now);

// Writes the forced values into `model` in the order setup, mode, status, message, speeds.
void applyForcedFanControl(FanControl& model, const ForcedFanControl& forced);

// Renders and writes the snapshot (`saveSnapshot`); prints "Wrote PATH (W×H pt)" and answers
// 0, or answers 1 when no image could be made or written: silently, except for a path where
// something other than a regular file stands ("Could not write snapshot: PATH: not a
// regular file").
int snapshotFanControl(const std::string& path, bool dark, const std::string& state);

}  // namespace calvane
