// Names of the SMC keys the system reads and writes: one fan's keys with their mode values,
// the attribute bits of a key, and the rules that tell a die-temperature key.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace calvane {

// The key names of one fan. `mode` is the name of its mode key as found by `resolve`.
struct SMCFanKeys {
    int index = 0;
    std::string mode;

    // Key that allows manual fan control when set to 1 and locks it again with 0.
    static constexpr std::string_view unlock = "Ftst";
    static constexpr uint8_t automaticMode = 0;
    static constexpr uint8_t manualMode = 1;
    static constexpr uint8_t systemMode = 3;

    // "F", the decimal index and a two-letter suffix. Nothing when the result would not be a
    // four-character key (an index below 0 or above 9), so a fan is never given another
    // fan's key by truncation.
    static std::optional<std::string> keyName(int index, std::string_view suffix);

    std::optional<std::string> target() const { return keyName(index, "Tg"); }
    std::optional<std::string> minimum() const { return keyName(index, "Mn"); }
    std::optional<std::string> maximum() const { return keyName(index, "Mx"); }
    std::optional<std::string> actual() const { return keyName(index, "Ac"); }

    // Asks `exists` for Tg, Mn, Mx and Ac, stopping at the first missing one, then for the
    // mode key "md" and, only when that is missing, "Md". Nothing when a key is missing or
    // the index has no key names.
    static std::optional<SMCFanKeys> resolve(int index, const std::function<bool(const std::string&)>& exists);

    // True for automatic (0) and system (3) control.
    static bool isAutomatic(double mode);

    friend bool operator==(const SMCFanKeys&, const SMCFanKeys&) = default;
};

// Bits of the attribute byte the SMC reports with a key's type and size.
struct SMCKeyAttributes {
    static constexpr uint8_t readable = 0x80;
    static constexpr uint8_t writable = 0x40;
};

// Die-temperature keys on Macs with Apple silicon.
namespace SMCTemperatureKeys {
// Begins with "Tp", "Te" or "Ts".
bool isCPUDie(std::string_view key);
// Begins with "Tg".
bool isGPUDie(std::string_view key);
// 5 < t < 130 °C.
bool isPlausible(double celsius);
}  // namespace SMCTemperatureKeys

}  // namespace calvane
