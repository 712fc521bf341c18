// The virtual SMC's keys: name, data type, size, attribute bits and the value's bytes, in
// the order a real SMC enumerates them (ascending key code). Keys can be hidden, which
// takes them out of every lookup and of the enumeration.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvane::virtualmac {

struct SMCKey {
    std::string name;
    std::string type;  // four characters, trailing blank included
    uint32_t size = 0;
    uint8_t attributes = 0;
    std::vector<uint8_t> bytes;  // exactly `size` of them
    bool hidden = false;
};

// The bytes of `value` for a key of `type` and `size`: the shared SMC encoding, after
// rounding and clamping the value into the type's range, and signed fixed point ("sp78",
// "sp96") besides. Nothing for a type that holds no number.
std::optional<std::vector<uint8_t>> encodeNumber(double value, std::string_view type, uint32_t size);

class KeyTable {
public:
    // Adds or replaces a key; `bytes` are padded or cut to `size`.
    void add(std::string_view name, std::string_view type, uint32_t size, uint8_t attributes,
             std::vector<uint8_t> bytes = {});

    // A visible key by code or name.
    SMCKey* find(uint32_t code);
    SMCKey* find(std::string_view name);
    // Encodes `value` into a key (hidden or not); false when the key is missing or the
    // value cannot be encoded for its type.
    bool setNumber(std::string_view name, double value);
    // The decoded value of a visible key.
    std::optional<double> number(std::string_view name);

    // The code of the visible key at `index`, in ascending code order.
    std::optional<uint32_t> codeAt(uint32_t index) const;
    uint32_t visibleCount() const;
    void setHidden(const std::function<bool(const SMCKey&)>& which, bool hidden);

private:
    std::map<uint32_t, SMCKey> keys_;
};

}  // namespace calvane::virtualmac
