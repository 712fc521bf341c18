/*
 * Converts the fan-control records to JSON values and back, and those to bytes and back. Encoding
 * builds a value tree through the Coder specialisations and then serializes it; decoding checks
 * the size, parses, and rebuilds the record from the tree. The coders report trouble by throwing,
 * and the two templates in FanControlWire turn that into empty bytes or no record. Every key is
 * spelled once in a decoder and once in its encoder, and the two must stay equal.
 */
#include "CalvaneCore/FanControlWire.hpp"

namespace calvane::json {
namespace {

// Text enumerations travel as their raw value; a text that names no case fails.
template <class E>
E decodeRawValue(const Value& v) {
    // Decoding as a string first means that a case number in place of a name fails as a wrong
    // type.
    const auto raw = Coder<std::string>::decode(v);
    const auto decoded = E::fromRawValue(raw);
    if (!decoded) throw DecodeError("unknown case \"" + raw + "\"");
    return *decoded;
}

template <class E>
Value encodeRawValue(E e) {
    return Value(std::string(e.rawValue()));
}

}  // namespace

// After the two plain modes have returned, only custom is left, and it must carry a payload. The
// payload's keys are fan indexes as text, so a key "1" becomes index 1 of the speed map.
FanControlMode Coder<FanControlMode>::decode(const Value& v) {
    // Keys that name no mode are passed over; exactly one mode must be named.
    const auto c = readEnumCase(v, {"automatic", "fullSpeed", "custom"}, OtherKeys::ignore);
    if (c.name == "automatic") return FanControlMode::automatic;
    if (c.name == "fullSpeed") return FanControlMode::fullSpeed;
    return FanControlMode::makeCustom(decodeIndexMap<double, int64_t>(requirePayload(c)));
}

Value Coder<FanControlMode>::encode(const FanControlMode& mode) {
    switch (mode.value) {
        case FanControlMode::automatic: return enumCase("automatic");
        case FanControlMode::fullSpeed: return enumCase("fullSpeed");
        case FanControlMode::custom: return enumCase("custom", encodeIndexMap(mode.customSpeeds));
    }
    // Reached only when the enum holds a number outside its three cases, since each case above
    // returns.
    throw EncodeError("unknown fan-control mode");
}

FanControlSupport Coder<FanControlSupport>::decode(const Value& v) {
    const auto c = readEnumCase(v, {"supported", "unsupported"}, OtherKeys::ignore);
    if (c.name == "supported") return FanControlSupport::supported;
    // Only unsupported is left here, and its reason text is required.
    return FanControlSupport::makeUnsupported(Coder<std::string>::decode(requirePayload(c)));
}

Value Coder<FanControlSupport>::encode(const FanControlSupport& support) {
    // A reason left in a supported record is not written. The round trip still compares equal,
    // because operator== looks at the reason only for unsupported.
    if (support.value == FanControlSupport::supported) return enumCase("supported");
    return enumCase("unsupported", Value(support.reason));
}

// The refusal, event and revert-reason coders all rest on rawValue and fromRawValue, so the name
// tables in FanControlProtocol.cpp are the single source of the wire texts.
FanControlRefusal Coder<FanControlRefusal>::decode(const Value& v) { return decodeRawValue<FanControlRefusal>(v); }
Value Coder<FanControlRefusal>::encode(const FanControlRefusal& r) { return encodeRawValue(r); }

FanControlEvent Coder<FanControlEvent>::decode(const Value& v) { return decodeRawValue<FanControlEvent>(v); }
Value Coder<FanControlEvent>::encode(const FanControlEvent& e) { return encodeRawValue(e); }

RevertReason Coder<RevertReason>::decode(const Value& v) { return decodeRawValue<RevertReason>(v); }
Value Coder<RevertReason>::encode(const RevertReason& r) { return encodeRawValue(r); }

FanLimits Coder<FanLimits>::decode(const Value& v) {
    requireObject(v);
    // The values follow the member order of FanLimits. Both limits are doubles, so swapping them
    // would still compile. Braced initializers are evaluated left to right, so with several bad
    // members the first one listed is the one reported.
    return FanLimits{required<int64_t>(v, "index"), required<double>(v, "minimumRPM"),
                     required<double>(v, "maximumRPM")};
}

Value Coder<FanLimits>::encode(const FanLimits& l) {
    Value v = Value::object();
    put(v, "index", l.index);
    put(v, "minimumRPM", l.minimumRPM);
    put(v, "maximumRPM", l.maximumRPM);
    return v;
}

FanControlRequest Coder<FanControlRequest>::decode(const Value& v) {
    requireObject(v);
    return FanControlRequest{required<FanControlMode>(v, "mode")};
}

Value Coder<FanControlRequest>::encode(const FanControlRequest& r) {
    Value v = Value::object();
    put(v, "mode", r.mode);
    return v;
}

FanControlRevert Coder<FanControlRevert>::decode(const Value& v) {
    requireObject(v);
    // The temperature is optional whatever the reason; it is not checked against the reason being
    // thermal.
    return FanControlRevert{required<RevertReason>(v, "reason"), required<Date>(v, "date"),
                            optional<double>(v, "temperature")};
}

Value Coder<FanControlRevert>::encode(const FanControlRevert& r) {
    Value v = Value::object();
    put(v, "reason", r.reason);
    put(v, "date", r.date);
    putOptional(v, "temperature", r.temperature);
    return v;
}

FanControlStatus::Fan Coder<FanControlStatus::Fan>::decode(const Value& v) {
    requireObject(v);
    // Positional like FanLimits: four of the five members are speeds, so their order must match
    // the struct.
    return FanControlStatus::Fan{required<int64_t>(v, "index"), required<double>(v, "minimumRPM"),
                                 required<double>(v, "maximumRPM"), optional<double>(v, "rpm"),
                                 optional<double>(v, "heldRPM")};
}

Value Coder<FanControlStatus::Fan>::encode(const FanControlStatus::Fan& f) {
    Value v = Value::object();
    put(v, "index", f.index);
    put(v, "minimumRPM", f.minimumRPM);
    put(v, "maximumRPM", f.maximumRPM);
    putOptional(v, "rpm", f.rpm);
    putOptional(v, "heldRPM", f.heldRPM);
    return v;
}

FanControlStatus Coder<FanControlStatus>::decode(const Value& v) {
    requireObject(v);
    FanControlStatus s;
    // Stored as received, in place of the default, so that a caller can compare it with its own
    // version.
    s.protocolVersion = required<int64_t>(v, "protocolVersion");
    s.support = required<FanControlSupport>(v, "support");
    s.mode = required<FanControlMode>(v, "mode");
    s.session = required<uint64_t>(v, "session");
    s.fans = required<std::vector<FanControlStatus::Fan>>(v, "fans");
    s.dieTemperature = optional<double>(v, "dieTemperature");
    s.thermalLimit = required<double>(v, "thermalLimit");
    // Optional, so a status without a revert or a refusal still decodes; the other records in it
    // must be present.
    s.lastRevert = optional<FanControlRevert>(v, "lastRevert");
    s.refusal = optional<FanControlRefusal>(v, "refusal");
    return s;
}

Value Coder<FanControlStatus>::encode(const FanControlStatus& s) {
    Value v = Value::object();
    put(v, "protocolVersion", s.protocolVersion);
    put(v, "support", s.support);
    put(v, "mode", s.mode);
    put(v, "session", s.session);
    put(v, "fans", s.fans);
    putOptional(v, "dieTemperature", s.dieTemperature);
    put(v, "thermalLimit", s.thermalLimit);
    putOptional(v, "lastRevert", s.lastRevert);
    putOptional(v, "refusal", s.refusal);
    return v;
}

}  // namespace calvane::json

namespace calvane::FanControlWire {

// A JSON text has at least one character, so empty bytes cannot be mistaken for an encoded record.
template <class T>
Bytes encode(const T& value) {
    try {
        const std::string text = json::serialize(json::encode(value));
        return Bytes(text.begin(), text.end());
    } catch (const std::exception&) {  // EncodeError: a number is not finite
        return {};
    }
}

template <class T>
std::optional<T> decode(std::span<const std::uint8_t> bytes) {
    // Checked before parsing, so an oversized input costs no parsing work. Exactly 65535 bytes are
    // still accepted, 65536 are not.
    if (bytes.size() > maximumSize) return std::nullopt;
    try {
        // Views the bytes as characters without copying them; the length is passed along because a
        // span has no terminator.
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return json::decode<T>(json::parse(text));
    } catch (const std::exception&) {  // DecodeError, or anything the parser raised
        return std::nullopt;
    }
}

// The header only declares encode and decode, and their bodies are in this file, so each type has
// to be instantiated here. A type that has a coder but no line below would compile in its callers
// and then fail to link.
#define CALVANE_FAN_CONTROL_WIRE(Type)          \
    template Bytes encode<Type>(const Type&); \
    template std::optional<Type> decode<Type>(std::span<const std::uint8_t>);

CALVANE_FAN_CONTROL_WIRE(FanControlMode)
CALVANE_FAN_CONTROL_WIRE(FanControlSupport)
CALVANE_FAN_CONTROL_WIRE(FanControlRefusal)
CALVANE_FAN_CONTROL_WIRE(FanControlEvent)
CALVANE_FAN_CONTROL_WIRE(RevertReason)
CALVANE_FAN_CONTROL_WIRE(FanLimits)
CALVANE_FAN_CONTROL_WIRE(FanControlRequest)
CALVANE_FAN_CONTROL_WIRE(FanControlRevert)
CALVANE_FAN_CONTROL_WIRE(FanControlStatus::Fan)
CALVANE_FAN_CONTROL_WIRE(FanControlStatus)

#undef CALVANE_FAN_CONTROL_WIRE

}  // namespace calvane::FanControlWire
