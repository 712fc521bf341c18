// The daemon's XPC front. The listener's delegate verifies each peer against the code-signing
// requirement before anything else (a peer that fails is closed and never counted), then
// registers the connection with the service (which may close it for idleness) and exports one
// HelperConnection on it; the connection's closing handlers hand the id back on the control
// queue. HelperConnection
// answers the three calls on the control queue with the service's status as JSON.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "CalvaneCore/CalvaneFanControlHelper.hpp"
#include "CalvaneHelper/FanControlService.hpp"
#include "Platform/XPC/XPC.hpp"

namespace calvane {

class HelperConnection final : public CalvaneFanControlHelper {
public:
    HelperConnection(std::shared_ptr<FanControlService> service, int64_t id)
        : service_(std::move(service)), id_(id) {}

    int64_t id() const { return id_; }

    void statusWithReply(Reply reply) override;
    void apply(FanControlWire::Bytes request, Reply reply) override;
    void heartbeat(uint64_t session, Reply reply) override;

private:
    std::shared_ptr<FanControlService> service_;
    int64_t id_;
};

class HelperListenerDelegate final : public xpc::ListenerDelegate {
public:
    HelperListenerDelegate(std::shared_ptr<FanControlService> service, std::string requirement)
        : service_(std::move(service)), requirement_(std::move(requirement)) {}

    bool shouldAcceptNewConnection(const std::shared_ptr<xpc::Connection>& connection) override;

    const std::shared_ptr<FanControlService>& service() const { return service_; }
    const std::string& requirement() const { return requirement_; }

private:
    std::shared_ptr<FanControlService> service_;
    std::string requirement_;
};

}  // namespace calvane
