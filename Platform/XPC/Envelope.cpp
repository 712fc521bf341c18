#include "Platform/XPC/Envelope.hpp"

#include "CalvaneCore/JSON.hpp"
#include "Platform/XPC/Base64.hpp"

namespace calvane::xpc::envelope {

namespace {

// Envelopes nest one object at most.
constexpr std::size_t envelopeDepth = 3;

std::optional<json::Value> parseObject(std::string_view payload) {
    try {
        json::Value value = json::parse(payload, envelopeDepth);
        if (value.is_object()) return value;
    } catch (const json::DecodeError&) {
    }
    return std::nullopt;
}

std::optional<Bytes> decodeData(const json::Value& object) {
    const json::Value* data = json::member(object, "data");
    if (!data || !data->is_string()) return std::nullopt;
    return base64Decode(data->get_ref<const std::string&>());
}

std::optional<std::uint64_t> decodeId(const json::Value& object) {
    try {
        return json::required<std::uint64_t>(object, "id");
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
}

}  // namespace

Error cocoaError(long code, std::string description) { return Error{std::string(cocoaErrorDomain), code, std::move(description)}; }

std::string encodeCall(const Call& call) {
    json::Value value = json::Value::object();
    value["id"] = call.id;
    value["selector"] = call.selector;
    if (call.selector == CalvaneFanControlHelper::applySelector) value["data"] = base64Encode(call.data);
    if (call.selector == CalvaneFanControlHelper::heartbeatSelector) value["session"] = call.session;
    return json::serialize(value);
}

std::variant<Call, BadCall> decodeCall(std::string_view payload) {
    const auto object = parseObject(payload);
    if (!object) return BadCall{std::nullopt, cocoaError(connectionInvalid, "The message is not a JSON object.")};
    const auto id = decodeId(*object);
    if (!id) return BadCall{std::nullopt, cocoaError(connectionInvalid, "The message has no call id.")};
    const json::Value* selector = json::member(*object, "selector");
    Call call{*id, selector && selector->is_string() ? selector->get<std::string>() : std::string(), {}, 0};
    if (call.selector == CalvaneFanControlHelper::statusSelector) return call;
    if (call.selector == CalvaneFanControlHelper::applySelector) {
        auto data = decodeData(*object);
        if (!data) return BadCall{id, cocoaError(connectionInvalid, "The call's data is missing or not base64.")};
        call.data = std::move(*data);
        return call;
    }
    if (call.selector == CalvaneFanControlHelper::heartbeatSelector) {
        try {
            call.session = json::required<std::uint64_t>(*object, "session");
            return call;
        } catch (const json::DecodeError&) {
            return BadCall{id, cocoaError(connectionInvalid, "The call's session is not an unsigned 64-bit number.")};
        }
    }
    return BadCall{id, cocoaError(connectionInvalid, "The call names no method of the exported interface."), true};
}

std::string encodeReply(std::uint64_t id, const Bytes& data) {
    json::Value value = json::Value::object();
    value["id"] = id;
    value["data"] = base64Encode(data);
    return json::serialize(value);
}

std::string encodeError(std::optional<std::uint64_t> id, const Error& error) {
    json::Value value = json::Value::object();
    if (id) value["id"] = *id;
    json::Value body = json::Value::object();
    body["domain"] = error.domain;
    body["code"] = error.code;
    if (!error.description.empty()) body["description"] = error.description;
    value["error"] = std::move(body);
    return json::serialize(value);
}

std::string encodeHello() { return R"({"hello":1})"; }

std::optional<Incoming> decodeIncoming(std::string_view payload) {
    const auto object = parseObject(payload);
    if (!object) return std::nullopt;
    Incoming in;
    if (json::member(*object, "hello")) return in;
    const json::Value* id = json::member(*object, "id");
    if (id) {
        in.id = decodeId(*object);
        if (!in.id) return std::nullopt;
    }
    if (const json::Value* error = json::member(*object, "error")) {
        try {
            in.kind = Incoming::failure;
            in.error.domain = json::required<std::string>(*error, "domain");
            in.error.code = json::required<long>(*error, "code");
            in.error.description = json::optional<std::string>(*error, "description").value_or("");
            return in;
        } catch (const json::DecodeError&) {
            return std::nullopt;
        }
    }
    auto data = decodeData(*object);
    if (!in.id || !data) return std::nullopt;
    in.kind = Incoming::reply;
    in.data = std::move(*data);
    return in;
}

}  // namespace calvane::xpc::envelope
