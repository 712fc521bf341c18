/*
 * Makes one blocking status call over an XPC connection and returns the outcome as a plain value.
 * The first overload opens the Mach service and passes it to the second, which configures and
 * resumes the connection, collects what the handlers store in a shared box, and invalidates the
 * connection.
 */
#include "Calvane/DeveloperModes/HelperClient.hpp"

#include <string>

namespace calvane::HelperClient {

Reply status(double limit) {
    return status(xpc::Connection::toMachService(std::string(FanControlIdentity::label), true), limit);
}

Reply status(const std::shared_ptr<xpc::Connection>& connection, double limit) {
    if (!connection) return Reply{std::nullopt, xpc::Error{std::string(xpc::cocoaErrorDomain), xpc::connectionInvalid, ""}};
    // The requirement has to be in place before `resume`, so that no message is exchanged without
    // it.
    connection->setCodeSigningRequirement(FanControlIdentity::helperRequirement());
    connection->resume();
    const auto box = std::make_shared<Box>();
    const auto proxy = connection->synchronousRemoteObjectProxy(limit, [box](const xpc::Error& error) {
        std::lock_guard<std::mutex> held(box->lock);
        box->stored.error = error;
    });
    if (proxy) {
        proxy->statusWithReply([box](FanControlWire::Bytes bytes) {
            auto decoded = FanControlWire::decode<FanControlStatus>(bytes);
            std::lock_guard<std::mutex> held(box->lock);
            box->stored.status = std::move(decoded);
        });
    }
    // The copy is taken before invalidation, so nothing a handler stores afterwards can alter the
    // answer.
    Reply copy;
    {
        std::lock_guard<std::mutex> held(box->lock);
        copy = box->stored;
    }
    connection->invalidate();
    return copy;
}

}  // namespace calvane::HelperClient
