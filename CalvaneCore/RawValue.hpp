// Building an enumeration value back from its raw text, for the enumerations that list
// their cases in `allCases` and name each with `rawValue()`.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace calvane {

// The case whose raw value is exactly `raw`; none for any other text.
template <class Enum, std::size_t N>
std::optional<Enum> caseWithRawValue(const std::array<Enum, N>& allCases, std::string_view raw) {
    for (const Enum c : allCases)
        if (c.rawValue() == raw) return c;
    return std::nullopt;
}

}  // namespace calvane
