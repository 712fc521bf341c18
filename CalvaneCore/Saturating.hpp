// Unsigned 64-bit counter arithmetic that stops at the largest value instead of wrapping,
// and the conversion of a double to such a counter without undefined behaviour.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace calvane {

constexpr uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    const uint64_t sum = a + b;
    return sum < a ? std::numeric_limits<uint64_t>::max() : sum;
}

// Cut toward zero; NaN and values at or below 0 give 0, values at or above 2^64 give the
// largest counter.
inline uint64_t clampedUInt64(double value) {
    if (!(value > 0)) return 0;
    if (value >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(value);
}

}  // namespace calvane
