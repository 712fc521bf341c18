// A fan-control service over FakeFans on the manual clock, with its log captured.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CalvaneCore/FanControlWire.hpp"
#include "CalvaneHelper/FakeFans.hpp"
#include "CalvaneHelper/FanControlService.hpp"
#include "Platform/Dispatch/VirtualDispatch.hpp"
#include "Platform/Log/Log.hpp"

namespace calvane::test {

// Holds everything a service needs, built in declaration order: dispatch, then the queue made from
// it, then the fans, then the service that uses all three. The service's clock captures this, so a
// harness must not be copied or moved.
class ServiceHarness {
public:
    ServiceHarness() {
        // A constant date makes recorded times predictable; delays follow dispatch instead.
        service->wallClock = [] { return Date{800000000}; };
    }

    // The one way in to the service: work runs synchronously on its queue and the result is handed
    // back.
    template <class F>
    auto on(F&& work) {
        return queue->sync(std::forward<F>(work));
    }

    void start() {
        on([&] { service->start(); });
        // Start-up lines are dropped, so a test sees only what follows.
        capture.clear();
    }
    FanControlStatus send(const FanControlMode& mode, int64_t connection) {
        return on([&] { return service->apply(FanControlWire::encode(FanControlRequest{mode}), connection); });
    }
    // Skips the encoder, so a test can send text that is not a valid request.
    FanControlStatus sendRaw(const std::string& text, int64_t connection) {
        return on([&] { return service->apply(FanControlWire::Bytes(text.begin(), text.end()), connection); });
    }
    FanControlStatus beat(uint64_t session, int64_t connection) {
        return on([&] { return service->heartbeat(session, connection); });
    }
    FanControlStatus status() {
        return on([&] { return service->makeStatus(std::nullopt); });
    }
    int64_t open() {
        return on([&] { return service->connectionOpened(); });
    }
    void close(int64_t id) {
        on([&] { service->connectionClosed(id); });
    }
    // The service's own log lines.
    std::vector<LogEntry> log() const {
        std::vector<LogEntry> mine;
        for (auto& e : capture.entries())
            if (e.subsystem == "app.calvane.helper") mine.push_back(e);
        return mine;
    }
    // Builds a whole entry, so tests compare subsystem, category, level and message together.
    static LogEntry line(std::string message, LogLevel level = LogLevel::defaultLevel) {
        return {"app.calvane.helper", "control", level, std::move(message)};
    }

    // Declared first, so it captures from before the service is built until after it is destroyed.
    LogCapture capture;
    dispatch::VirtualDispatch dispatch{1000};
    std::shared_ptr<dispatch::Queue> queue = dispatch.makeQueue("app.calvane.helper.control");
    std::shared_ptr<FakeFans> fans = std::make_shared<FakeFans>();
    std::shared_ptr<FanControlService> service =
        FanControlService::make(dispatch, queue, fans, FanControlEngine::Configuration::standard, 1.0,
                                [this] { return dispatch.now(); });
};

class ServiceFixture : public ::testing::Test, public ServiceHarness {};

}  // namespace calvane::test
