/*
 * Translates thermal states to words and back, and finds the current one. currentThermalState asks
 * an injected function first, then the word file beside the SMC socket by way of virtualMacFile,
 * and settles for nominal when neither gives a state.
 */
#include "Platform/Kernel/ThermalState.hpp"

#include <array>
#include <utility>

#include "CalvaneCore/UTF8.hpp"
#include "Platform/IOKit/SMCSocket.hpp"
#include "Platform/Kernel/SystemFacts.hpp"

namespace calvane {

namespace {
// Created on first use, so it is ready even during static initialisation. No lock guards it:
// replace the function only while no other thread is asking.
std::function<ThermalState()>& reader() {
    static std::function<ThermalState()> current;
    return current;
}

constexpr std::array<std::pair<ThermalState, std::string_view>, 4> names{{
    {ThermalState::nominal, "nominal"},
    {ThermalState::fair, "fair"},
    {ThermalState::serious, "serious"},
    {ThermalState::critical, "critical"},
}};
}  // namespace

std::string_view thermalStateName(ThermalState state) {
    for (const auto& [s, name] : names)
        if (s == state) return name;
    return "nominal";
}

// After trimming, the whole text must match exactly, so "Serious" and "fair fair" name nothing.
std::optional<ThermalState> thermalStateNamed(std::string_view word) {
    const std::string trimmed = utf8::trimmingWhitespaceAndNewlines(std::string(word));
    for (const auto& [s, name] : names)
        if (trimmed == name) return s;
    return std::nullopt;
}

std::string thermalStatePathForSocket(const std::string& socketPath) { return socketPath + ".thermal"; }

std::optional<ThermalState> virtualMacThermalState(const std::string& socketPath) {
    const auto text = virtualMacFile(socketPath, thermalStatePathForSocket(socketPath), 64);
    return text ? thermalStateNamed(*text) : std::nullopt;
}

ThermalState currentThermalState() {
    if (reader()) return reader()();
    return virtualMacThermalState(smcSocketPath()).value_or(ThermalState::nominal);
}

void setThermalStateReader(std::function<ThermalState()> r) { reader() = std::move(r); }

}  // namespace calvane
