/*
 * Reads and writes JSON text and gives typed decoders their shape checks. parse refuses duplicate
 * keys and deep nesting while it reads; serialize first looks for non-finite numbers, then dumps
 * the value, sorted if asked. The remaining helpers work on single values and report a wrong shape
 * by throwing DecodeError. The pointers and references they hand back point into the value passed
 * in, which must outlive them.
 */
#include "CalvaneCore/JSON.hpp"

#include <set>

#include "CalvaneCore/UTF8.hpp"

namespace calvane::json {
namespace {

// Rejects non-finite numbers anywhere in a value.
void checkFinite(const Value& v) {
    // The library would write NaN or infinity as null, so without this walk a bad number would
    // silently become an absent one.
    if (v.is_number_float()) {
        if (!std::isfinite(v.get<double>())) throw EncodeError("a number is not finite");
    } else if (v.is_structured()) {
        for (const auto& element : v) checkFinite(element);
    }
}

// The target type keeps its objects in a std::map, which puts the keys in order. The copy is
// recursive so that nested objects are sorted as well.
nlohmann::json sortedCopy(const Value& v) {
    if (v.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = sortedCopy(it.value());
        return out;
    }
    if (v.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : v) out.push_back(sortedCopy(element));
        return out;
    }
    return nlohmann::json(v);  // scalars convert directly
}

}  // namespace

Value parse(std::string_view text, std::size_t maximumDepth) {
    // A NUL byte is never valid JSON text, but the parser takes one for the end of the
    // input and would accept whatever follows it.
    if (text.find('\0') != std::string_view::npos) throw DecodeError("invalid JSON: a NUL byte");
    // One set of keys per open object (arrays push an empty marker) to detect duplicates.
    std::vector<std::set<std::string>> keys;
    std::vector<bool> isObject;
    bool tooDeep = false;
    bool duplicate = false;
    const auto callback = [&](int depth, nlohmann::json::parse_event_t event, Value& parsed) {
        using Event = nlohmann::json::parse_event_t;
        switch (event) {
            case Event::object_start:
            case Event::array_start:
                // The depth counts the containers already open, 0 for the outermost. A maximum of
                // 1 therefore accepts [] and refuses [[]].
                if (static_cast<std::size_t>(depth) >= maximumDepth) tooDeep = true;
                keys.emplace_back();
                isObject.push_back(event == Event::object_start);
                break;
            case Event::object_end:
            case Event::array_end:
                if (!keys.empty()) {
                    keys.pop_back();
                    isObject.pop_back();
                }
                break;
            case Event::key:
                // Each open object has its own set, so {"a":1,"a":2} is refused while
                // {"a":{"a":1}} passes.
                if (!keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) duplicate = true;
                break;
            case Event::value:
                break;
        }
        // Throwing stops the parse at once; returning false would only discard the element and
        // read on.
        if (tooDeep || duplicate) throw DecodeError(tooDeep ? "nesting is too deep" : "duplicate key in object");
        return true;
    };
    try {
        // The last two arguments make syntax errors throw and refuse comments in the text.
        return Value::parse(text.begin(), text.end(), callback, true, false);
    } catch (const DecodeError&) {
        // Rethrown unchanged, so the callback's message gets no "invalid JSON" prefix.
        throw;
    } catch (const nlohmann::json::exception& e) {
        throw DecodeError(std::string("invalid JSON: ") + e.what());
    }
}

std::string serialize(const Value& value, bool sortKeys) {
    checkFinite(value);
    try {
        // The replace handler writes U+FFFD for invalid UTF-8, where the library's default would
        // throw. An indent of -1 puts the text on one line.
        if (sortKeys) return sortedCopy(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
        throw EncodeError(e.what());
    }
}

bool Coder<bool>::decode(const Value& v) {
    if (!v.is_boolean()) throw DecodeError("expected a Boolean");
    return v.get<bool>();
}

double Coder<double>::decode(const Value& v) {
    if (!v.is_number()) throw DecodeError("expected a number");
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw DecodeError("number is not finite");
    return d;
}

Value Coder<double>::encode(double d) {
    if (!std::isfinite(d)) throw EncodeError("a number is not finite");
    return Value(d);
}

std::string Coder<std::string>::decode(const Value& v) {
    if (!v.is_string()) throw DecodeError("expected a string");
    return v.get<std::string>();
}

const Value& requireObject(const Value& v) {
    if (!v.is_object()) throw DecodeError("expected an object");
    return v;
}

const Value& requireArray(const Value& v) {
    if (!v.is_array()) throw DecodeError("expected an array");
    return v;
}

const Value* member(const Value& object, std::string_view key) {
    requireObject(object);
    const auto it = object.find(std::string(key));
    // A null member counts as missing, so {"a":null} and {} look the same to the caller.
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

EnumCase readEnumCase(const Value& v, std::initializer_list<std::string_view> knownCases, OtherKeys otherKeys) {
    if (!v.is_object()) throw DecodeError("expected an object with exactly one case key");
    const auto isKnown = [&](const std::string& key) {
        for (const auto name : knownCases)
            if (name == key) return true;
        return false;
    };
    auto found = v.end();
    std::size_t caseKeys = 0;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (isKnown(it.key())) {
            found = it;
            ++caseKeys;
        } else if (otherKeys == OtherKeys::refuse) {
            throw DecodeError("unknown case \"" + it.key() + "\"");
        }
    }
    // Two known keys or none at all fail here, which also guarantees that `found` is a real
    // element before it is used below.
    if (caseKeys != 1) throw DecodeError("Invalid number of keys found, expected one.");
    if (!found.value().is_object()) throw DecodeError("case \"" + found.key() + "\" must hold an object");
    EnumCase c{found.key(), nullptr};
    const auto payload = found.value().find("_0");
    // The payload stays null when "_0" is missing, which suits cases without a value;
    // requirePayload turns that into an error for the others.
    if (payload != found.value().end()) c.payload = &*payload;
    return c;
}

const Value& requirePayload(const EnumCase& c) {
    if (!c.payload) throw DecodeError("case \"" + c.name + "\" lacks its value \"_0\"");
    return *c.payload;
}

Value enumCase(std::string_view name) {
    Value out = Value::object();
    // A case without a value still holds an empty object, because readEnumCase insists on one.
    out[std::string(name)] = Value::object();
    return out;
}

Value enumCase(std::string_view name, Value payload) {
    Value inner = Value::object();
    inner["_0"] = std::move(payload);
    Value out = Value::object();
    out[std::string(name)] = std::move(inner);
    return out;
}

std::optional<int64_t> parseDecimalKey(std::string_view key) {
    const bool negative = !key.empty() && key[0] == '-';
    auto digits = key.substr(negative ? 1 : 0);
    // Refuses an empty text and a lone "-", and keeps the size() - 1 below from wrapping round.
    if (digits.empty()) return std::nullopt;
    // Leading zeros name the same number; the last digit stays.
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
    // Counted after the zeros are gone, so "007" gives 7 and a long run of zeros does no harm.
    if (digits.size() > 19) return std::nullopt;
    uint64_t magnitude = 0;  // at most 19 digits: below 10^19, no overflow
    for (const char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
    }
    // The negative side reaches one further: 9223372036854775808 is accepted only with a minus
    // sign.
    const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return std::nullopt;
    // The lowest value is returned directly, since its magnitude does not fit in int64_t and could
    // not be negated there.
    if (negative) return magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);  // "-0" is 0
    return static_cast<int64_t>(magnitude);
}

}  // namespace calvane::json
