/*
 * Turns raw figures into short display texts. The unit functions deal with odd input first, then
 * pass the number to formatFixed for decimals or to roundedInt for whole numbers; fan speeds go on
 * through DigitGrouping. No state is kept between calls.
 */
#include "CalvaneCore/Formatters.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace calvane {

std::string DigitGrouping::format(int64_t value) const {
    // The magnitude as unsigned, so that the most negative value has one too.
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out = value < 0 ? "-" : "";
    // With the defaults a number needs 3 + 1 digits, so 999 stays whole and 1000 becomes "1,000".
    // The sum is made in 64 bits so that a large size cannot overflow.
    const bool grouped = size > 0 && static_cast<int64_t>(digits.size()) >= int64_t{size} + std::max(minimumDigits, 1);
    for (size_t i = 0; i < digits.size(); ++i) {
        const size_t remaining = digits.size() - i;
        // In 12345 three digits remain at index 2, so the separator lands before the 3.
        if (i > 0 && grouped && remaining % static_cast<size_t>(size) == 0) out += separator;
        out += digits[i];
    }
    return out;
}

std::string formatFixed(double value, int decimals) {
    // Room for the 309 integer digits of the largest double, a sign, a point and the decimals.
    std::array<char, 330> buffer;
    const int precision = std::clamp(decimals, 0, 16);
    const auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, precision);
    if (error != std::errc{}) return {};
    return std::string(buffer.data(), end);
}

int64_t roundedInt(double x) {
    if (!std::isfinite(x)) return 0;
    // The clamp must precede the cast, since converting a double beyond the range of int64_t is
    // undefined.
    return static_cast<int64_t>(std::round(std::clamp(x, -1e15, 1e15)));
}

std::string formatWatts(double w) {
    if (!std::isfinite(w)) return "\u2013 W";
    const double watts = w > 0 ? w : 0.0;  // also turns -0 into 0
    return formatFixed(watts, watts < 10 ? 1 : 0) + " W";
}

std::string formatPercent(double f) { return std::to_string(roundedInt(f * 100)) + "%"; }

std::string formatCPUShare(double cores, int of) {
    if (of < 1 || !std::isfinite(cores) || cores <= 0) return "0%";
    const double share = cores / of;
    if (share > 1) return "100%";
    const double p = share * 100;
    // A small but real load must not read as "0%": 0.03 of 8 cores is 0.375 percent and gives
    // "<1%".
    if (p < 0.5) return "<1%";
    return std::to_string(roundedInt(p)) + "%";
}

std::string describeCPU(double cores, int of) {
    // At least 1, so that the clamp below has a valid upper bound and the text a sensible core
    // count.
    const int m = of < 2 ? 1 : of;
    const double busy = std::isfinite(cores) ? std::clamp(cores, 0.0, static_cast<double>(m)) : 0;
    const std::string leadIn =
        !std::isfinite(cores) || busy < 0.05 ? "Less than 0.1" : "About " + formatFixed(busy, 1);
    // The percentage uses the unrounded figure: 1.24 cores read as "About 1.2" and 124%.
    return leadIn + " of " + std::to_string(m) + " cores busy. Activity Monitor shows this as " +
           std::to_string(roundedInt(busy * 100)) + "%.";
}

std::string formatDuration(double s) {
    if (!std::isfinite(s) || s <= 0) return "0 s";
    // The cast truncates, so 59.9 reads "59 s" and never "60 s".
    if (s < 60) return std::to_string(static_cast<int>(s)) + " s";
    if (s < 3600) return std::to_string(static_cast<int>(s / 60)) + " min";
    return formatFixed(s / 3600, 1) + " h";
}

std::string formatRPM(double r, const DigitGrouping& grouping) { return grouping.format(roundedInt(r)) + " RPM"; }

std::string compactRPM(double r) {
    if (!std::isfinite(r)) return {};
    if (r >= 1000) return formatFixed(r / 1000, 1) + "k";
    return std::to_string(roundedInt(r));
}

}  // namespace calvane
