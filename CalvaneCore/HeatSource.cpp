/*
 * Hashes a heat source and converts it to and from JSON. The hash mixes in the same four fields
 * that equality compares, so equal sources hash alike.
 */
#include "CalvaneCore/HeatSource.hpp"

#include <functional>

namespace calvane {

std::size_t HeatSourceHash::operator()(const HeatSource& s) const {
    std::size_t h = std::hash<std::string>{}(s.key);
    const auto combine = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    combine(std::hash<std::string>{}(s.name));
    // The presence flag tells an absent path from an empty one.
    combine(s.bundlePath.has_value());
    if (s.bundlePath) combine(std::hash<std::string>{}(*s.bundlePath));
    combine(std::hash<bool>{}(s.isSystem));
    return h;
}

}  // namespace calvane

namespace calvane::json {

HeatSource Coder<HeatSource>::decode(const Value& v) {
    requireObject(v);
    // Values follow the struct's declaration order; swapping the two leading strings would still
    // compile.
    return HeatSource{required<std::string>(v, "key"), required<std::string>(v, "name"),
                      optional<std::string>(v, "bundlePath"), required<bool>(v, "isSystem")};
}

Value Coder<HeatSource>::encode(const HeatSource& s) {
    Value v = Value::object();
    put(v, "key", s.key);
    put(v, "name", s.name);
    putOptional(v, "bundlePath", s.bundlePath);
    put(v, "isSystem", s.isSystem);
    return v;
}

}  // namespace calvane::json
