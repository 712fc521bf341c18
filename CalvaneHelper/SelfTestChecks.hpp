// The self-test's checks, in their order, over the one service and simulated fans of a run:
// each drives the service as the application or the system would and looks at the fans and
// at the daemon's reply.
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "CalvaneHelper/FakeFans.hpp"
#include "CalvaneHelper/FanControlService.hpp"
#include "CalvaneHelper/SelfTestHarness.hpp"

namespace calvane::selftest {

// What the checks share: the report, the fans, the dispatch whose clock the waits use, the
// service on its control queue, the two flags, and the servers and clients the checks create
// as they go.
struct Run {
    Report& report;
    FakeFans& fans;
    dispatch::Dispatch& dispatch;
    std::shared_ptr<FanControlService> service;
    std::shared_ptr<Flag> installed;
    std::shared_ptr<Flag> releasedOnUninstall;
    Configuration configuration;
    std::unique_ptr<Server> serverA, serverB;
    std::unique_ptr<Client> clientA, clientB, clientC;

    // A synchronous call onto the control queue.
    template <class F>
    auto onQueue(F&& work) {
        return service->queue()->sync(std::forward<F>(work));
    }
    std::optional<FanSpeeds> held() {
        return onQueue([&] { return fans.held; });
    }
    void waitForRelease(double within) { selftest::waitForRelease(dispatch, *service->queue(), fans, within); }

    // Ends every client and server with their threads, and lets the control queue run what
    // their ends put on it.
    void stop();
};

// Runs the checks in order. False when the run ended early because this process has no
// designated requirement.
bool runChecks(Run& run);

}  // namespace calvane::selftest
