// The machine's thermal pressure as the process information reports it. The virtual Mac
// publishes its state while it runs: one word in a file beside its SMC socket
// (`<socket>.thermal`: "nominal", "fair", "serious" or "critical"), replaced atomically
// when the state changes and removed when it exits. A Linux host has no system-wide
// thermal pressure, so without a virtual Mac it reads nominal; tests may inject a state.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace calvane {

enum class ThermalState { nominal, fair, serious, critical };

std::string_view thermalStateName(ThermalState state);
// The state a word names; nothing for any other text (surrounding white space allowed).
std::optional<ThermalState> thermalStateNamed(std::string_view word);

// `<socketPath>.thermal`.
std::string thermalStatePathForSocket(const std::string& socketPath);

// The virtual Mac's state when its file reads and names a state and its SMC socket answers.
std::optional<ThermalState> virtualMacThermalState(const std::string& socketPath);

// The current state, read anew at each call: the injected reader's answer when one is set,
// else the virtual Mac's at smcSocketPath() while it runs, else nominal.
ThermalState currentThermalState();
// Replaces the reader (an empty function restores the default). For tests.
void setThermalStateReader(std::function<ThermalState()> reader);

}  // namespace calvane
