#include "CalvaneHelper/HelperListener.hpp"

namespace calvane {
namespace {

void answer(const std::shared_ptr<FanControlService>& service, CalvaneFanControlHelper::Reply reply,
            std::function<FanControlStatus(FanControlService&)> work) {
    service->queue()->async([service, reply = std::move(reply), work = std::move(work)] {
        // Empty bytes when the status cannot be encoded.
        reply(FanControlWire::encode(work(*service)));
    });
}

}  // namespace

void HelperConnection::statusWithReply(Reply reply) {
    answer(service_, std::move(reply), [id = id_](FanControlService& s) { return s.status(id); });
}

void HelperConnection::apply(FanControlWire::Bytes request, Reply reply) {
    answer(service_, std::move(reply),
           [request = std::move(request), id = id_](FanControlService& s) { return s.apply(request, id); });
}

void HelperConnection::heartbeat(uint64_t session, Reply reply) {
    answer(service_, std::move(reply), [session, id = id_](FanControlService& s) { return s.heartbeat(session, id); });
}

bool HelperListenerDelegate::shouldAcceptNewConnection(const std::shared_ptr<xpc::Connection>& connection) {
    // The peer is checked first: one that fails is closed and never counted, so it can
    // neither reach the service nor hold off the idle exit.
    if (!connection->setCodeSigningRequirement(requirement_)) return false;
    const auto service = service_;
    // Closed by the service when it holds nothing and stays silent past the idle limit.
    const auto close = [weak = std::weak_ptr<xpc::Connection>(connection)] {
        if (const auto open = weak.lock()) open->invalidate();
    };
    const int64_t id = service->queue()->sync([&] { return service->connectionOpened(close); });
    connection->setExportedObject(std::make_shared<HelperConnection>(service, id));
    const auto closed = [service, id] { service->queue()->async([service, id] { service->connectionClosed(id); }); };
    connection->setInvalidationHandler(closed);
    connection->setInterruptionHandler(closed);
    connection->resume();
    return true;
}

}  // namespace calvane
