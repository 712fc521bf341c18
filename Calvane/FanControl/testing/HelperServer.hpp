// A fan-control daemon stand-in inside the test process: an anonymous XPC listener whose
// exported object answers with a scripted status (or, silent, never answers), and a model
// whose connections go to it. Replies travel over real sockets and the connection's checks.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Calvane/FanControl/testing/FanControlFakes.hpp"

namespace calvane::test {

class ScriptedHelper : public CalvaneFanControlHelper {
public:
    std::atomic<bool> silent{false};
    std::atomic<bool> holdStatusReplies{false};  // status queries wait for answerHeld()
    std::atomic<int> applies{0};
    std::atomic<int> statusQueries{0};
    std::mutex mutex;
    FanControlStatus status;

    void statusWithReply(Reply reply) override {
        ++statusQueries;
        if (holdStatusReplies) {
            std::lock_guard guard(mutex);
            held.push_back(std::move(reply));
            return;
        }
        answer(reply);
    }
    void apply(FanControlWire::Bytes request, Reply reply) override {
        ++applies;
        if (const auto r = FanControlWire::decode<FanControlRequest>(request)) {
            std::lock_guard guard(mutex);
            status.mode = r->mode;
            status.session = r->mode.isManual() ? 21 : 0;
        }
        answer(reply);
    }
    void heartbeat(uint64_t, Reply reply) override { answer(reply); }

    // Answers the status queries held so far with the status as it is now.
    void answerHeld() {
        std::lock_guard guard(mutex);
        holdStatusReplies = false;
        for (const auto& reply : held) reply(FanControlWire::encode(status));
        held.clear();
    }

private:
    void answer(const Reply& reply) {
        if (silent) return;
        std::lock_guard guard(mutex);
        reply(FanControlWire::encode(status));
    }

    std::vector<Reply> held;
};

// An in-process daemon: an anonymous listener whose every connection exports one `Helper`.
template <class Helper>
struct InProcessDaemon {
    struct Accepting : xpc::ListenerDelegate {
        std::shared_ptr<Helper> helper;
        std::mutex mutex;
        std::vector<std::shared_ptr<xpc::Connection>> accepted;
        bool shouldAcceptNewConnection(const std::shared_ptr<xpc::Connection>& connection) override {
            connection->setExportedObject(helper);
            connection->resume();
            std::lock_guard guard(mutex);
            accepted.push_back(connection);
            return true;
        }
    };

    std::shared_ptr<Helper> helper = std::make_shared<Helper>();
    std::shared_ptr<Accepting> delegate = std::make_shared<Accepting>();
    std::shared_ptr<xpc::Listener> listener = xpc::Listener::anonymous();

    InProcessDaemon() {
        delegate->helper = helper;
        listener->setDelegate(delegate);
        listener->resume();
    }
    ~InProcessDaemon() {
        listener->invalidate();
        std::lock_guard guard(delegate->mutex);
        for (auto& c : delegate->accepted) c->invalidate();
    }

    // A new connection to this daemon (not yet resumed).
    std::shared_ptr<xpc::Connection> connect() const { return xpc::Connection::toEndpoint(listener->endpoint()); }
};

struct HelperServer : InProcessDaemon<ScriptedHelper> {
    HelperServer() { helper->status = statusOf({{0, 1200, 5800}}); }

    // Closes every connection the daemon side accepted, as the daemon does with connections
    // idle past its limit.
    void closeConnections() {
        std::lock_guard guard(delegate->mutex);
        for (auto& c : delegate->accepted) c->invalidate();
        delegate->accepted.clear();
    }

    // Closes every connection and starts again on automatic, as a daemon that was killed and
    // started anew.
    void restart() {
        closeConnections();
        std::lock_guard guard(helper->mutex);
        helper->status.mode = FanControlMode::automatic;
        helper->status.session = 0;
    }

    // The rig's model, connected to this server, with its helper enabled.
    std::unique_ptr<FanControl> model(FanControlRig& rig) {
        rig.service->state = ServiceStatus::enabled;
        auto services = rig.services();
        services.makeConnection = [endpoint = listener->endpoint()] { return xpc::Connection::toEndpoint(endpoint); };
        return std::make_unique<FanControl>(services);
    }
};

// Runs the rig's main queue until `condition` holds or `seconds` of real time have passed.
template <class F>
bool runUntil(FanControlRig& rig, F condition, double seconds = 3) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        rig.dispatch.runPending();
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    rig.dispatch.runPending();
    return condition();
}

}  // namespace calvane::test
