// The JSON envelopes inside the frames. The calling side sends calls:
//   {"id":N,"selector":"statusWithReply:"}
//   {"id":N,"selector":"apply:withReply:","data":"<base64>"}
//   {"id":N,"selector":"heartbeat:withReply:","session":N}   (exact unsigned 64-bit)
// and the serving side answers each with {"id":N,"data":"<base64>"} or
// {"id":N,"error":{"domain":D,"code":C}}. The serving side's first frame is {"hello":1}
// (it carries its credentials); an error without an id refuses the whole connection. A call
// for a method the interface lacks is not answered: the serving side closes the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "CalvaneCore/FanControlWire.hpp"
#include "Platform/XPC/XPC.hpp"

namespace calvane::xpc::envelope {

using Bytes = FanControlWire::Bytes;

struct Call {
    std::uint64_t id = 0;
    std::string selector;  // one of CalvaneFanControlHelper's selectors
    Bytes data;            // apply
    std::uint64_t session = 0;  // heartbeat
};

// A call that cannot be served, with the id to answer when it had one. `unknownSelector`:
// it names no method of the interface, and the connection closes unanswered.
struct BadCall {
    std::optional<std::uint64_t> id;
    Error error;
    bool unknownSelector = false;
};

std::string encodeCall(const Call& call);
std::variant<Call, BadCall> decodeCall(std::string_view payload);

std::string encodeReply(std::uint64_t id, const Bytes& data);
std::string encodeError(std::optional<std::uint64_t> id, const Error& error);
std::string encodeHello();

// What the calling side receives.
struct Incoming {
    enum Kind { hello, reply, failure } kind = hello;
    std::optional<std::uint64_t> id;
    Bytes data;
    Error error;
};
std::optional<Incoming> decodeIncoming(std::string_view payload);

// NSCocoaErrorDomain errors with their usual descriptions.
Error cocoaError(long code, std::string description);

}  // namespace calvane::xpc::envelope
