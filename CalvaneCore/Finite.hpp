// A figure that is not finite counts as absent.
#pragma once

#include <cmath>
#include <optional>

namespace calvane {

inline std::optional<double> finiteOrAbsent(std::optional<double> value) {
    if (value && !std::isfinite(*value)) return std::nullopt;
    return value;
}

}  // namespace calvane
