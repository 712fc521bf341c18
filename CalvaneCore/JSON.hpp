// JSON coding helpers shared by every coded record: strict typed readers, optional
// fields left out when writing, enumeration cases as one-key objects, fan-index maps
// with decimal-string keys, dates as seconds since 2001-01-01, and a writer that refuses
// non-finite numbers.
//
// Readers throw json::DecodeError and writers json::EncodeError; a record's public
// decode/encode functions catch them and return a failure value, so no exception leaves
// the module that decodes.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "CalvaneCore/Date.hpp"

namespace calvane::json {

// Objects keep their keys in insertion order, so writers control the order of keys.
using Value = nlohmann::ordered_json;

struct DecodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct EncodeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Our records nest a few levels deep, but keys they do not know are ignored and may hold
// values nested far deeper. Copying a value (as an object's key list does when it grows) and
// writing one take stack space per level, so nesting is bounded, generously.
inline constexpr std::size_t defaultMaximumDepth = 512;

// Parses one JSON document. Rejects invalid JSON, invalid UTF-8, duplicate keys in an
// object and nesting deeper than `maximumDepth`. Throws DecodeError.
Value parse(std::string_view text, std::size_t maximumDepth = defaultMaximumDepth);

// Writes compact JSON (no insignificant whitespace). With `sortKeys`, object keys are
// written in byte order at every level. Any non-finite number makes the whole call fail
// with EncodeError; text that is not valid UTF-8 is written with U+FFFD replacements.
std::string serialize(const Value& value, bool sortKeys = false);

// ---- Typed readers and writers -------------------------------------------------

// Coder<T> converts one JSON value to T and back. Specialised for the scalar types here;
// records add their own specialisations beside them.
template <class T, class Enable = void>
struct Coder;

template <>
struct Coder<bool> {
    static bool decode(const Value& v);
    static Value encode(bool b) { return Value(b); }
};

template <>
struct Coder<double> {
    // Any JSON number (integer or not); always finite.
    static double decode(const Value& v);
    static Value encode(double d);  // throws EncodeError when not finite
};

template <>
struct Coder<std::string> {
    static std::string decode(const Value& v);
    static Value encode(const std::string& s) { return Value(s); }
};

// Integers: a JSON integer in range, or a number with an integral value that fits exactly.
template <class Int>
struct Coder<Int, std::enable_if_t<std::is_integral_v<Int> && !std::is_same_v<Int, bool>>> {
    static Int decode(const Value& v) {
        if (v.is_number_unsigned()) {
            const auto u = v.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<Int>::max())) throw DecodeError("integer out of range");
            return static_cast<Int>(u);
        }
        if (v.is_number_integer()) {
            const auto i = v.get<int64_t>();
            if constexpr (std::is_unsigned_v<Int>) {
                if (i < 0 || static_cast<uint64_t>(i) > std::numeric_limits<Int>::max())
                    throw DecodeError("integer out of range");
            } else {
                if (i < std::numeric_limits<Int>::min() || i > std::numeric_limits<Int>::max())
                    throw DecodeError("integer out of range");
            }
            return static_cast<Int>(i);
        }
        if (v.is_number_float()) {
            const double d = v.get<double>();
            // Exclusive upper bound: max() + 1 is a power of two, exact as a double.
            const double upper = static_cast<double>(std::numeric_limits<Int>::max()) + 1.0;
            const double lower = static_cast<double>(std::numeric_limits<Int>::min());
            if (!std::isfinite(d) || std::trunc(d) != d || d < lower || d >= upper)
                throw DecodeError("number is not an integer in range");
            return static_cast<Int>(d);
        }
        throw DecodeError("expected an integer");
    }
    static Value encode(Int i) { return Value(i); }
};

template <>
struct Coder<Date> {
    // Seconds since 2001-01-01 00:00:00 UTC as a JSON number.
    static Date decode(const Value& v) { return Date{Coder<double>::decode(v)}; }
    static Value encode(Date d) { return Coder<double>::encode(d.timeIntervalSinceReferenceDate); }
};

template <class T>
struct Coder<std::vector<T>> {
    static std::vector<T> decode(const Value& v) {
        if (!v.is_array()) throw DecodeError("expected an array");
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) out.push_back(Coder<T>::decode(element));
        return out;
    }
    static Value encode(const std::vector<T>& items) {
        Value out = Value::array();
        for (const auto& item : items) out.push_back(Coder<T>::encode(item));
        return out;
    }
};

template <class T>
T decode(const Value& v) {
    return Coder<T>::decode(v);
}

template <class T>
Value encode(const T& v) {
    return Coder<T>::encode(v);
}

// Throws DecodeError unless `v` is an object / array.
const Value& requireObject(const Value& v);
const Value& requireArray(const Value& v);

// The member `key` of an object, or nullptr when missing or null.
const Value* member(const Value& object, std::string_view key);

// A member that must be present and not null.
template <class T>
T required(const Value& object, std::string_view key) {
    const Value* v = member(object, key);
    if (!v) throw DecodeError("missing key \"" + std::string(key) + "\"");
    try {
        return Coder<T>::decode(*v);
    } catch (const DecodeError& e) {
        throw DecodeError("\"" + std::string(key) + "\": " + e.what());
    }
}

// A member that may be missing or null (absent); present with a wrong type still fails.
template <class T>
std::optional<T> optional(const Value& object, std::string_view key) {
    const Value* v = member(object, key);
    if (!v) return std::nullopt;
    try {
        return Coder<T>::decode(*v);
    } catch (const DecodeError& e) {
        throw DecodeError("\"" + std::string(key) + "\": " + e.what());
    }
}

template <class T>
void put(Value& object, std::string_view key, const T& value) {
    object[std::string(key)] = Coder<T>::encode(value);
}

// Writes the member only when the value is present.
template <class T>
void putOptional(Value& object, std::string_view key, const std::optional<T>& value) {
    if (value) object[std::string(key)] = Coder<T>::encode(*value);
}

// ---- Enumeration cases -----------------------------------------------------------
// An enumeration case is an object with exactly one key, the case name, whose value is
// an empty object, or an object holding the case's one value under "_0".

struct EnumCase {
    std::string name;
    const Value* payload = nullptr;  // the value under "_0", or nullptr when none
};

// What a case object may hold besides its case key.
enum class OtherKeys {
    refuse,  // the object must hold exactly one key, a known case
    ignore,  // keys that name no case are passed over; exactly one known case must remain
};

// Reads a case object whose case key must be one of `knownCases`. Throws DecodeError
// for anything else (no case key, several case keys, an unknown name where other keys
// are refused, a case value that is not an object).
EnumCase readEnumCase(const Value& v, std::initializer_list<std::string_view> knownCases,
                      OtherKeys otherKeys = OtherKeys::refuse);

// The payload of a case that must carry one.
const Value& requirePayload(const EnumCase& c);

Value enumCase(std::string_view name);
Value enumCase(std::string_view name, Value payload);

// ---- Fan-index maps --------------------------------------------------------------
// Maps keyed by fan index are objects whose keys are decimal integers: an optional minus
// sign and digits ("0", "12", "-1"; "01" and "-0" name 1 and 0). No "+", no spaces. Two
// keys that name the same index fail.

// A decimal key as a 64-bit integer, or none.
std::optional<int64_t> parseDecimalKey(std::string_view key);

// A plain decimal key as an `Index`, or none when it is not one or out of its range.
template <class Index = int>
std::optional<Index> parseIndexKey(std::string_view key) {
    static_assert(std::is_signed_v<Index> && sizeof(Index) <= sizeof(int64_t));
    const auto value = parseDecimalKey(key);
    if (!value || *value < std::numeric_limits<Index>::min() || *value > std::numeric_limits<Index>::max())
        return std::nullopt;
    return static_cast<Index>(*value);
}

template <class T, class Index = int>
std::map<Index, T> decodeIndexMap(const Value& v) {
    requireObject(v);
    std::map<Index, T> out;
    for (auto it = v.begin(); it != v.end(); ++it) {
        const auto index = parseIndexKey<Index>(it.key());
        if (!index) throw DecodeError("fan index key \"" + it.key() + "\" is not a decimal integer");
        if (!out.emplace(*index, Coder<T>::decode(it.value())).second)
            throw DecodeError("fan index " + it.key() + " appears twice");
    }
    return out;
}

template <class T, class Index>
Value encodeIndexMap(const std::map<Index, T>& map) {
    Value out = Value::object();
    for (const auto& [index, value] : map) out[std::to_string(index)] = Coder<T>::encode(value);
    return out;
}

}  // namespace calvane::json
