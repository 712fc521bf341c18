/*
 * Converts SMC values between raw bytes and numbers, and key names to and from 32-bit codes.
 * SMCValue::number passes its type and bytes to decode, which matches the plain types by name and
 * leaves the rest to fixedPoint; encode covers fewer types, with fpe2 as its only fixed-point one.
 * Both return nothing when type, size or value does not fit. Integers and fixed point are
 * big-endian, but "flt " is little-endian.
 */
#include "CalvaneCore/SMCValue.hpp"

#include <bit>
#include <cmath>
#include <limits>

#include "CalvaneCore/UTF8.hpp"

namespace calvane {

std::optional<double> SMCValue::number() const { return SMCDecoding::decode(type, bytes); }

namespace SMCDecoding {

uint32_t fourCharCode(std::string_view name) {
    uint32_t code = 0;
    // The first character ends up in the highest byte: "FNum" gives 0x464E756D. Characters past
    // the fourth are ignored, and a shorter name leaves the high bytes zero. Without the unsigned
    // cast, a byte from 0x80 up could sign-extend over the characters before it.
    for (std::size_t i = 0; i < name.size() && i < 4; ++i) code = (code << 8) | static_cast<unsigned char>(name[i]);
    return code;
}

std::string string(uint32_t from) {
    const char raw[4] = {static_cast<char>(from >> 24), static_cast<char>(from >> 16), static_cast<char>(from >> 8),
                         static_cast<char>(from)};
    return utf8::decodeReplacingInvalid(std::string_view(raw, 4));
}

namespace {

uint32_t bigEndian(std::span<const uint8_t> bytes, std::size_t count) {
    uint32_t v = 0;
    // The caller must have checked that `count` bytes are there; beyond four, the earliest would
    // be shifted out.
    for (std::size_t i = 0; i < count; ++i) v = (v << 8) | bytes[i];
    return v;
}

// A lowercase hexadecimal digit's value, or -1.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "spIF" / "fpIF": signed or unsigned 16-bit fixed point with F fraction bits.
std::optional<double> fixedPoint(std::string_view type, std::span<const uint8_t> bytes) {
    if (type.size() != 4 || bytes.size() < 2) return std::nullopt;
    const int integerBits = hexDigit(type[2]);
    const int fractionBits = hexDigit(type[3]);
    if (integerBits < 0 || fractionBits < 0 || type[1] != 'p') return std::nullopt;
    const bool isSigned = type[0] == 's';
    if (!isSigned && type[0] != 'f') return std::nullopt;
    // The two digits and the sign bit must fill 16 bits: "fpe2" has 14 + 2, "sp78" has 7 + 8 + 1.
    if (integerBits + fractionBits + (isSigned ? 1 : 0) != 16) return std::nullopt;
    const auto raw = static_cast<uint16_t>(bigEndian(bytes, 2));
    const double whole = isSigned ? static_cast<double>(static_cast<int16_t>(raw)) : static_cast<double>(raw);
    // For "sp78" the bytes 2a 80 are 10880, and divided by 256 give 42.5.
    return std::ldexp(whole, -fractionBits);
}

}  // namespace

// The size tests ask for a minimum, so surplus bytes after the value are ignored, whereas encode
// insists on the exact size.
std::optional<double> decode(std::string_view type, std::span<const uint8_t> bytes) {
    if (type == "flt ") {
        if (bytes.size() < 4) return std::nullopt;
        const uint32_t bits = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                              static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        const double v = std::bit_cast<float>(bits);
        // Infinities and NaN count as no value, so callers get a finite number or nothing.
        if (!std::isfinite(v)) return std::nullopt;
        return v;
    }
    if (type == "ui8 " || type == "flag") {
        if (bytes.empty()) return std::nullopt;
        return bytes[0];
    }
    if (type == "ui16") {
        if (bytes.size() < 2) return std::nullopt;
        return bigEndian(bytes, 2);
    }
    if (type == "ui32") {
        if (bytes.size() < 4) return std::nullopt;
        return bigEndian(bytes, 4);
    }
    if (type == "si8 ") {
        if (bytes.empty()) return std::nullopt;
        return static_cast<int8_t>(bytes[0]);
    }
    if (type == "si16") {
        if (bytes.size() < 2) return std::nullopt;
        return static_cast<int16_t>(bigEndian(bytes, 2));
    }
    return fixedPoint(type, bytes);
}

}  // namespace SMCDecoding

namespace SMCEncoding {

namespace {

bool isWhole(double v) { return v == std::round(v); }

std::vector<uint8_t> bigEndianBytes(uint32_t v, int count) {
    std::vector<uint8_t> out(static_cast<std::size_t>(count));
    // Filled from the end, so the lowest byte lands last.
    for (int i = count - 1; i >= 0; --i, v >>= 8) out[static_cast<std::size_t>(i)] = static_cast<uint8_t>(v & 0xFF);
    return out;
}

// A whole number from 0 to `maximum` written big-endian in `size` bytes.
std::optional<std::vector<uint8_t>> unsignedInteger(double value, int64_t size, int64_t expectedSize, double maximum) {
    // These bounds must come before the cast below, as converting a double outside the range of
    // uint32_t is undefined.
    if (size != expectedSize || !isWhole(value) || value < 0 || value > maximum) return std::nullopt;
    return bigEndianBytes(static_cast<uint32_t>(value), static_cast<int>(size));
}

}  // namespace

std::optional<std::vector<uint8_t>> encode(double value, std::string_view type, int64_t size) {
    if (!std::isfinite(value)) return std::nullopt;
    if (type == "flt ") {
        // Checked before narrowing, since a double beyond the range of float has no defined
        // conversion.
        if (size != 4 || std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) return std::nullopt;
        const auto bits = std::bit_cast<uint32_t>(static_cast<float>(value));
        return std::vector<uint8_t>{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                    static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
    }
    if (type == "ui8 " || type == "flag") return unsignedInteger(value, size, 1, 255);
    if (type == "ui16") return unsignedInteger(value, size, 2, 65535);
    if (type == "ui32") return unsignedInteger(value, size, 4, 4294967295.0);
    if (type == "fpe2") {
        if (size != 2 || value < 0 || value >= 16384) return std::nullopt;
        // Rounds to the nearest quarter: 1200.1 becomes 4800 and reads back as 1200. 16383.9
        // passes the test above but rounds to 65536, which no longer fits two bytes and is refused
        // next.
        const double raw = std::round(value * 4);
        if (raw > 65535) return std::nullopt;
        return bigEndianBytes(static_cast<uint32_t>(raw), 2);
    }
    return std::nullopt;
}

}  // namespace SMCEncoding

}  // namespace calvane
