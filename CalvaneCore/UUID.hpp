// A 128-bit universally unique identifier with its 36-character hyphenated text form.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace calvane {

struct UUID {
    std::array<uint8_t, 16> bytes{};

    // A random (version 4) identifier from the standard library's random device.
    static UUID random();

    // Upper-case hexadecimal, hyphenated 8-4-4-4-12.
    std::string uuidString() const;

    // Reads the hyphenated 36-character form in either case; anything else gives none.
    static std::optional<UUID> fromString(std::string_view text);

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;
};

// Where new identifiers come from; injectable so tests are deterministic.
using UUIDSource = std::function<UUID()>;

}  // namespace calvane
