// The machine's thermal pressure as the process information reports it. A Linux host has
// no system-wide thermal pressure, so it reads nominal; tests inject a state.
#pragma once

#include <functional>

namespace calvane {

enum class ThermalState { nominal, fair, serious, critical };

// The current state: the injected reader's answer when one is set, else nominal.
ThermalState currentThermalState();
// Replaces the reader (an empty function restores the default). For tests.
void setThermalStateReader(std::function<ThermalState()> reader);

}  // namespace calvane
