// The JSON form in which fan-control requests and statuses cross between the application
// and the daemon, with the size limit every received document is held to.
//
// Decoding is strict, since the daemon runs as root and reads what other processes send:
// documents over the size limit are not parsed, and malformed JSON, duplicate keys, missing
// keys, wrong types, non-finite numbers, unknown case names and fan-index keys that are not
// decimal integers all make the whole document fail. Keys a record does not know are
// ignored whatever they hold (nested up to json::defaultMaximumDepth, 512 levels), so a
// newer peer may add fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "CalvaneCore/FanControlProtocol.hpp"
#include "CalvaneCore/JSON.hpp"

namespace calvane {

namespace FanControlWire {

using Bytes = std::vector<std::uint8_t>;

// Longest document that is parsed at all.
inline constexpr std::size_t maximumSize = 65535;

// Compact UTF-8 JSON of any fan-control record (FanControlRequest, FanControlStatus,
// FanControlStatus::Fan, FanControlMode, FanControlSupport, FanControlRevert, FanLimits,
// FanControlRefusal, FanControlEvent, RevertReason). Empty bytes when the record cannot
// be encoded (a number that is not finite); callers must treat empty output as failure.
template <class T>
Bytes encode(const T& value);

// The record of type T, or none when the input is longer than `maximumSize` bytes or
// does not decode as T.
template <class T>
std::optional<T> decode(std::span<const std::uint8_t> bytes);

template <class T>
std::optional<T> decode(std::string_view text) {
    return decode<T>(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace FanControlWire

}  // namespace calvane

namespace calvane::json {

#define CALVANE_FAN_CONTROL_CODER(Type)         \
    template <>                                 \
    struct Coder<Type> {                        \
        static Type decode(const Value& v);     \
        static Value encode(const Type& value); \
    };

CALVANE_FAN_CONTROL_CODER(FanControlMode)
CALVANE_FAN_CONTROL_CODER(FanControlSupport)
CALVANE_FAN_CONTROL_CODER(FanControlRefusal)
CALVANE_FAN_CONTROL_CODER(FanControlEvent)
CALVANE_FAN_CONTROL_CODER(RevertReason)
CALVANE_FAN_CONTROL_CODER(FanLimits)
CALVANE_FAN_CONTROL_CODER(FanControlRequest)
CALVANE_FAN_CONTROL_CODER(FanControlRevert)
CALVANE_FAN_CONTROL_CODER(FanControlStatus::Fan)
CALVANE_FAN_CONTROL_CODER(FanControlStatus)

#undef CALVANE_FAN_CONTROL_CODER

}  // namespace calvane::json
