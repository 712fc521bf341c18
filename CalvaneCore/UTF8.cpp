/*
 * Checks, repairs, measures, trims and builds UTF-8 text. The functions that read text share one
 * scanner, sequenceAt, which judges the sequence at a position and tells how far to advance, so
 * they agree on where an invalid stretch ends. Each caller steps by the valid length or else by
 * the invalid one; as both are at least 1, the loops end on malformed input too. Only append works
 * the other way, from a code point to bytes.
 */
#include "CalvaneCore/UTF8.hpp"

#include <cstdint>

namespace calvane::utf8 {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence at `pos`, or 0 with `invalidLength` set to the
// length of the maximal invalid subpart there (at least 1).
size_t sequenceAt(std::string_view s, size_t pos, size_t& invalidLength, char32_t* codePoint = nullptr) {
    const auto b0 = static_cast<uint8_t>(s[pos]);
    if (b0 < 0x80) {
        if (codePoint) *codePoint = b0;
        return 1;
    }
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;
    char32_t cp;
    // The lead byte fixes how many continuation bytes must follow. C0 and C1 could only begin
    // overlong forms, F5 and above would exceed U+10FFFF, and 80 to BF cannot start a sequence, so
    // these fall to the last branch as one invalid byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        cp = b0 & 0x0F;
        // Four lead bytes narrow the range of the second byte: E0 and F0 to exclude overlong
        // forms, ED to exclude surrogates, F4 to stay within U+10FFFF. ED A0 80 therefore fails at
        // its second byte, and its three bytes count as three invalid parts.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        invalidLength = 1;
        return 0;
    }
    size_t i = 1;
    for (; i <= need; ++i) {
        if (pos + i >= s.size()) break;
        const auto b = static_cast<uint8_t>(s[pos + i]);
        const uint8_t low = i == 1 ? lo : 0x80;
        const uint8_t high = i == 1 ? hi : 0xBF;
        if (b < low || b > high) break;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Here i is the number of bytes accepted so far, lead byte included. The byte that broke the
    // sequence is not counted, so it is read again as a possible start: E2 82 41 gives an invalid
    // part of length 2 and then the letter A.
    if (i <= need) {
        invalidLength = i;
        return 0;
    }
    if (codePoint) *codePoint = cp;
    return need + 1;
}

bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Includes every character isLineBreak accepts; trimmingWhitespace relies on that and subtracts
// them again.
bool isTrimmable(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
        case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

}  // namespace

// The reserved size is only a starting guess: a single invalid byte grows to the three bytes of
// U+FFFD, so the result can be longer than the input.
std::string decodeReplacingInvalid(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t invalid = 0;
        const size_t length = sequenceAt(bytes, pos, invalid);
        if (length > 0) {
            out.append(bytes.substr(pos, length));
            pos += length;
        } else {
            out.append(replacement);
            pos += invalid;
        }
    }
    return out;
}

// Stops at the first invalid part; empty text is valid.
bool isValid(std::string_view bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t invalid = 0;
        const size_t length = sequenceAt(bytes, pos, invalid);
        if (length == 0) return false;
        pos += length;
    }
    return true;
}

std::size_t codePointCount(std::string_view text) {
    size_t count = 0, pos = 0;
    while (pos < text.size()) {
        size_t invalid = 0;
        const size_t length = sequenceAt(text, pos, invalid);
        pos += length > 0 ? length : invalid;
        ++count;
    }
    return count;
}

namespace {

// Removes leading and trailing code points for which `trimmable` holds.
template <typename Trimmable>
std::string trimming(std::string_view text, Trimmable trimmable) {
    // Walk the code points once, remembering where the first and last non-space ones lie.
    size_t begin = text.size(), end = 0, pos = 0;
    // begin equal to the text size means that nothing to keep has been found yet. end moves on
    // with each kept code point, so inner spaces survive: " a b " ends with begin 1 and end 4 and
    // gives "a b". Invalid bytes are kept as they are, neither trimmed nor replaced.
    while (pos < text.size()) {
        size_t invalid = 0;
        char32_t cp = 0;
        const size_t length = sequenceAt(text, pos, invalid, &cp);
        const size_t step = length > 0 ? length : invalid;
        if (length == 0 || !trimmable(cp)) {
            if (begin == text.size()) begin = pos;
            end = pos + step;
        }
        pos += step;
    }
    // True for empty text and for text made up of trimmable characters, where begin is still the
    // size and end still 0.
    if (begin >= end) return {};
    return std::string(text.substr(begin, end - begin));
}

}  // namespace

std::string trimmingWhitespaceAndNewlines(std::string_view text) { return trimming(text, isTrimmable); }

std::string trimmingWhitespace(std::string_view text) {
    return trimming(text, [](char32_t c) { return isTrimmable(c) && !isLineBreak(c); });
}

// Yields as many elements as codePointCount reports for the same bytes; one per byte is the upper
// bound, so the reservation suffices.
std::u32string codePoints(std::string_view bytes) {
    std::u32string out;
    out.reserve(bytes.size());
    for (size_t pos = 0; pos < bytes.size();) {
        size_t invalid = 0;
        char32_t cp = 0;
        const size_t length = sequenceAt(bytes, pos, invalid, &cp);
        out.push_back(length > 0 ? cp : U'\uFFFD');
        pos += length > 0 ? length : invalid;
    }
    return out;
}

void append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        // Continuation bytes carry six bits each under the marker 0x80, the highest bits going
        // into the lead byte. In the three-byte form below, U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000 && !(c >= 0xD800 && c <= 0xDFFF)) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c >= 0x10000 && c <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // Reached by surrogates, which the three-byte branch excludes, and by values above
        // U+10FFFF.
        out.append(replacement);
    }
}

}  // namespace calvane::utf8
