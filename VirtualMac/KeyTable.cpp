/*
 * Fits numbers to the byte forms that SMC keys hold, and keeps the keys in a map sorted by
 * four-character code. A write passes through encodeNumber before the stored bytes are replaced,
 * and a read decodes those bytes. Lookups by find and the enumeration pass over hidden keys, while
 * setNumber still reaches them, so a hidden key's value can be kept current.
 */
#include "VirtualMac/KeyTable.hpp"

#include <algorithm>
#include <cmath>

#include "CalvaneCore/SMCValue.hpp"

namespace calvane::virtualmac {
namespace {

// Lower-case digits only: 'a' gives 10, 'A' gives nothing.
std::optional<int> hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<uint8_t>> encodeNumber(double value, std::string_view type, uint32_t size) {
    if (!std::isfinite(value)) return std::nullopt;
    double maximum = 0;
    if (type == "ui8 " || type == "flag") maximum = 255;
    else if (type == "ui16") maximum = 65535;
    else if (type == "ui32") maximum = 4294967295.0;
    else if (type == "fpe2") maximum = 16383.75;
    // A type not listed leaves `maximum` at 0 and goes on unrounded and unclamped. For "ui8 ", -3
    // becomes 0 and 300 becomes 255; "fpe2" keeps its fraction.
    if (maximum > 0) {
        value = std::clamp(value, 0.0, maximum);
        if (type != "fpe2") value = std::round(value);
    }
    if (auto bytes = SMCEncoding::encode(value, type, size)) return bytes;

    // Signed fixed point: "sp", integer bits, fraction bits; one sign bit makes sixteen.
    if (type.size() == 4 && type.substr(0, 2) == "sp" && size == 2) {
        const auto integer = hexDigit(type[2]), fraction = hexDigit(type[3]);
        if (!integer || !fraction || *integer + *fraction + 1 != 16) return std::nullopt;
        // Clamped before the cast, since converting an out-of-range double to int16_t is
        // undefined. For "sp78", 25.5 * 256 = 6528 = 0x1980, stored high byte first as 0x19, 0x80.
        const double raw = std::clamp(std::round(value * std::ldexp(1.0, *fraction)), -32768.0, 32767.0);
        const auto bits = static_cast<uint16_t>(static_cast<int16_t>(raw));
        return std::vector<uint8_t>{static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    }
    return std::nullopt;
}

void KeyTable::add(std::string_view name, std::string_view type, uint32_t size, uint8_t attributes,
                   std::vector<uint8_t> bytes) {
    bytes.resize(size);
    // Replaces an existing entry whole, so a hidden key that is added again becomes visible.
    keys_[SMCDecoding::fourCharCode(name)] = SMCKey{std::string(name), std::string(type), size, attributes, std::move(bytes)};
}

SMCKey* KeyTable::find(uint32_t code) {
    const auto it = keys_.find(code);
    if (it == keys_.end() || it->second.hidden) return nullptr;
    return &it->second;
}

SMCKey* KeyTable::find(std::string_view name) { return find(SMCDecoding::fourCharCode(name)); }

bool KeyTable::setNumber(std::string_view name, double value) {
    const auto it = keys_.find(SMCDecoding::fourCharCode(name));
    if (it == keys_.end()) return false;
    auto bytes = encodeNumber(value, it->second.type, it->second.size);
    if (!bytes) return false;
    it->second.bytes = std::move(*bytes);
    return true;
}

std::optional<double> KeyTable::number(std::string_view name) {
    const SMCKey* key = find(name);
    if (!key) return std::nullopt;
    return SMCDecoding::decode(key->type, key->bytes);
}

std::optional<uint32_t> KeyTable::codeAt(uint32_t index) const {
    for (const auto& [code, key] : keys_) {
        if (key.hidden) continue;
        // Counts down over visible keys only, so hidden ones leave no gap in the indices.
        if (index-- == 0) return code;
    }
    return std::nullopt;
}

uint32_t KeyTable::visibleCount() const {
    return static_cast<uint32_t>(std::count_if(keys_.begin(), keys_.end(), [](const auto& e) { return !e.second.hidden; }));
}

void KeyTable::setHidden(const std::function<bool(const SMCKey&)>& which, bool hidden) {
    for (auto& [code, key] : keys_)
        if (which(key)) key.hidden = hidden;
}

}  // namespace calvane::virtualmac
