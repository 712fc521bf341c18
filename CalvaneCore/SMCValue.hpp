// Raw SMC values and the shared coding of keys and values: key names to 32-bit codes and
// back, raw bytes of a data type to numbers and numbers to bytes, and the interface through
// which every reader obtains keys.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace calvane {

// One raw value as a source returned it: the four-character data type exactly as the SMC
// reports it (trailing blank included) and the bytes in the order the SMC delivered them.
struct SMCValue {
    std::string type;
    std::vector<uint8_t> bytes;

    // The decoded number, or nothing when the type or byte count does not decode.
    std::optional<double> number() const;

    friend bool operator==(const SMCValue&, const SMCValue&) = default;
};

// Anything that answers for SMC keys: the live SMC client or a replayed dump.
class SMCKeySource {
public:
    virtual ~SMCKeySource() = default;
    // The value of a key, or nothing when the source has no such key or cannot read it.
    virtual std::optional<SMCValue> value(uint32_t of) = 0;
    // The values of several keys, in order: what `value` answers for each. A source that
    // can ask for them together (one wait instead of one per key) does so.
    virtual std::vector<std::optional<SMCValue>> values(std::span<const uint32_t> of) {
        std::vector<std::optional<SMCValue>> result;
        result.reserve(of.size());
        for (const uint32_t code : of) result.push_back(value(code));
        return result;
    }
    // Every key code the source knows, in the source's own order.
    virtual std::vector<uint32_t> allKeys() = 0;
    // False when the latest allKeys() was cut short (an exchange with the source failed on the
    // way), so that its list may lack keys a later walk finds.
    virtual bool listedAllKeys() const { return true; }
};

namespace SMCDecoding {

// The first four UTF-8 bytes of a name, the first in the most significant position; a
// shorter name fills the low end, the empty name gives 0.
uint32_t fourCharCode(std::string_view name);

// The four bytes of a code, most significant first, as UTF-8 with invalid sequences
// replaced by U+FFFD; zero bytes stay as NUL characters.
std::string string(uint32_t from);

// The number a raw value stands for, or nothing for an unknown type or too few bytes.
// Never yields a value that is not finite.
std::optional<double> decode(std::string_view type, std::span<const uint8_t> bytes);

}  // namespace SMCDecoding

namespace SMCEncoding {

// The bytes to write for `value` into a key of data type `type` and size `size` bytes, or
// nothing when the type is not writable, the size does not match or the value is out of range.
std::optional<std::vector<uint8_t>> encode(double value, std::string_view type, int64_t size);

}  // namespace SMCEncoding

}  // namespace calvane
