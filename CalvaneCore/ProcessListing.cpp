#include "CalvaneCore/ProcessListing.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "CalvaneCore/UTF8.hpp"

namespace calvane::ProcessListing {
namespace {

// Length of the line break at `pos` (LF, VT, FF, CR, CR LF, NEL, U+2028, U+2029), or 0.
size_t lineBreakAt(std::string_view s, size_t pos) {
    switch (s[pos]) {
        case '\n': case '\v': case '\f':
            return 1;
        case '\r':
            return pos + 1 < s.size() && s[pos + 1] == '\n' ? 2 : 1;
        default:
            break;
    }
    const auto rest = s.substr(pos);
    if (rest.starts_with("\xC2\x85")) return 2;
    if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) return 3;
    return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A whole-text signed 32-bit decimal: optional sign, then digits only.
std::optional<int32_t> parsePid(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (const char c : text) {
        if (!isDigit(c)) return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

// A whole-text decimal number: optional sign, digits with an optional fraction, at
// least one digit; no exponent, no "inf" or "nan".
std::optional<double> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    bool sawDigit = false, sawPoint = false;
    for (const char c : text) {
        if (isDigit(c)) {
            sawDigit = true;
        } else if (c == '.' && !sawPoint) {
            sawPoint = true;
        } else {
            return std::nullopt;
        }
    }
    if (!sawDigit) return std::nullopt;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value,
                                              std::chars_format::fixed);
    if (error == std::errc::result_out_of_range) {
        // Too many digits for a double: huge when a digit before the point is not zero, else tiny.
        const auto integer = text.substr(0, text.find('.'));
        value = integer.find_first_not_of('0') == std::string_view::npos ? 0.0 : HUGE_VAL;
    } else if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

}  // namespace

uint64_t Entry::cpuNanoseconds() const {
    if (!std::isfinite(cpuSeconds) || !(cpuSeconds > 0)) return 0;
    return static_cast<uint64_t>(std::min(cpuSeconds, 1e9) * 1e9);
}

std::optional<double> cpuSeconds(std::string_view text) {
    double days = 0;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        const auto d = parseDecimal(text.substr(0, dash));
        if (!d) return std::nullopt;
        days = *d * 86400;
        text.remove_prefix(dash + 1);
    }
    std::vector<double> fields;
    while (!text.empty()) {
        const auto colon = text.find(':');
        const auto field = text.substr(0, colon);
        if (!field.empty()) {
            const auto value = parseDecimal(field);
            if (!value) return std::nullopt;
            fields.push_back(*value);
        }
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (fields.empty()) return std::nullopt;
    double sum = 0, weight = 1;
    for (auto it = fields.rbegin(); it != fields.rend(); ++it, weight *= 60) sum += *it * weight;
    return days + sum;
}

std::vector<Entry> parse(std::string_view listing) {
    std::vector<Entry> entries;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = start, breakLength = 0;
        while (end < listing.size() && (breakLength = lineBreakAt(listing, end)) == 0) ++end;
        std::string_view line = listing.substr(start, end - start);
        start = end + breakLength;
        if (line.empty()) continue;

        // Up to three pieces at single spaces: runs of spaces before the first two pieces
        // are skipped; the third piece is everything after the space ending the second.
        std::string_view pieces[3];
        size_t count = 0;
        while (count < 2) {
            const auto first = line.find_first_not_of(' ');
            if (first == std::string_view::npos) {
                line = {};
                break;
            }
            line.remove_prefix(first);
            const auto space = line.find(' ');
            pieces[count++] = line.substr(0, space);
            line = space == std::string_view::npos ? std::string_view{} : line.substr(space + 1);
        }
        if (count < 2) continue;
        const auto pid = parsePid(pieces[0]);
        if (!pid) continue;
        const auto seconds = cpuSeconds(pieces[1]);
        if (!seconds) continue;
        entries.push_back({*pid, *seconds, utf8::trimmingWhitespaceAndNewlines(line)});
    }
    return entries;
}

}  // namespace calvane::ProcessListing
