// The calls the application makes to the fan-control daemon over their one connection.
// Requests and replies are JSON documents in the form of FanControlWire: `apply` carries a
// FanControlRequest, `heartbeat` the session number, and every reply one FanControlStatus.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "CalvaneCore/FanControlWire.hpp"

namespace calvane {

class CalvaneFanControlHelper {
public:
    using Reply = std::function<void(FanControlWire::Bytes status)>;

    // Names of the three calls as they travel on the connection.
    static constexpr std::string_view statusSelector = "statusWithReply:";
    static constexpr std::string_view applySelector = "apply:withReply:";
    static constexpr std::string_view heartbeatSelector = "heartbeat:withReply:";

    virtual ~CalvaneFanControlHelper() = default;

    virtual void statusWithReply(Reply reply) = 0;
    virtual void apply(FanControlWire::Bytes request, Reply reply) = 0;
    virtual void heartbeat(uint64_t session, Reply reply) = 0;
};

}  // namespace calvane
