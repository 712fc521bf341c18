// Fakes for tests of the fan-control model and its views: a daemon service whose status the
// test sets, and a connection that records each call for the test to answer (or fail) when
// it wants, on virtual time.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Calvane/FanControl/FanControl.hpp"
#include "CalvaneCore/FanControlWire.hpp"
#include "Platform/Dispatch/Semaphore.hpp"
#include "Platform/Dispatch/VirtualDispatch.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

namespace calvane::test {

// Acts out the registration states for FanControl. Status is whatever state holds, and the
// counters show how often each call was made.
class FakeHelperService : public HelperService {
public:
    ServiceStatus state = ServiceStatus::notRegistered;
    // Left empty, registering changes nothing, so setUp finds the old state. It is independent of
    // registerError: setting both acts out a registration that reports an error and still ends up
    // awaiting approval.
    std::optional<ServiceStatus> stateAfterRegister;  // what registering leads to
    std::optional<ServiceManagementError> registerError;
    std::optional<ServiceManagementError> unregisterError;
    bool answerUnregisterAtOnce = true;
    int registers = 0, unregisters = 0, loginItemsOpened = 0;
    mutable int statusReads = 0;
    // Completions held back while answerUnregisterAtOnce is false. The test calls them itself, for
    // instance after destroying the model.
    std::vector<DaemonService::Completion> pendingUnregisters;

    std::optional<ServiceManagementError> registerService() override {
        ++registers;
        if (stateAfterRegister) state = *stateAfterRegister;
        return registerError;
    }
    void unregister(DaemonService::Completion completion) override {
        ++unregisters;
        // The state changes before the completion is answered or stored, and even when
        // unregisterError is set. A test of a removal that leaves the helper in place must set
        // state again before the model refreshes.
        state = ServiceStatus::notRegistered;
        if (answerUnregisterAtOnce)
            completion(unregisterError);
        else
            pendingUnregisters.push_back(std::move(completion));
    }
    ServiceStatus status() const override {
        // Counted even though the method is const, so a test can tell how many times the model
        // looked, for example once per approval round.
        ++statusReads;
        return state;
    }
    void openSystemSettingsLoginItems() override { ++loginItemsOpened; }
};

class FakeConnection : public xpc::Connection {
public:
    // One recorded message. Session is 0 except for heartbeats, and data is empty except for
    // applies. Reply and fail stay callable after the proxy that made the call is gone, because
    // the call holds its own copies.
    struct Call {
        std::string selector;
        FanControlWire::Bytes data;
        uint64_t session = 0;
        CalvaneFanControlHelper::Reply reply;
        std::function<void(const xpc::Error&)> fail;
    };

    std::string requirement;
    bool resumed = false, invalidated = false;
    std::vector<Call> calls;
    // Answers every apply at once with this status, as a daemon on another thread would.
    std::function<std::optional<FanControlStatus>(const Call&)> autoReply;

    // Accepts any requirement and keeps it, so the test can check what the model asked for.
    bool setCodeSigningRequirement(std::string r) override {
        requirement = std::move(r);
        return true;
    }
    void setExportedObject(std::shared_ptr<CalvaneFanControlHelper>) override {}
    void setInterruptionHandler(std::function<void()> h) override { interruption = std::move(h); }
    void setInvalidationHandler(std::function<void()> h) override { invalidation = std::move(h); }
    void resume() override { resumed = true; }
    void invalidate() override {
        if (invalidated) return;
        // Set before the handler runs, so a handler that invalidates again returns at once and the
        // handler runs only one time.
        invalidated = true;
        if (invalidation) invalidation();
    }
    std::optional<xpc::Peer> peer() const override { return std::nullopt; }
    // Each proxy carries its own error handler, which goes into every call it records. It refers
    // back to this connection, so it must not be used after the connection is destroyed.
    std::shared_ptr<CalvaneFanControlHelper> remoteObjectProxy(std::function<void(const xpc::Error&)> errors) override {
        return std::make_shared<Proxy>(*this, std::move(errors));
    }
    // The time limit is ignored and nothing blocks: the call is recorded like any other and
    // returns, answered or not. A caller that waits must do its own waiting.
    std::shared_ptr<CalvaneFanControlHelper> synchronousRemoteObjectProxy(
        double, std::function<void(const xpc::Error&)> errors) override {
        return remoteObjectProxy(std::move(errors));
    }

    // The peer went away.
    void interrupt() {
        if (interruption) interruption();
    }
    std::vector<std::string> selectors() const {
        std::vector<std::string> names;
        for (const auto& call : calls) names.push_back(call.selector);
        return names;
    }
    // Decodes the payload of call i. An index past the recorded calls throws std::out_of_range,
    // here and in the answering methods below.
    std::optional<FanControlRequest> request(std::size_t i) const {
        return FanControlWire::decode<FanControlRequest>(calls.at(i).data);
    }
    // Runs the reply on the calling thread. The call stays in the list, so the indices of later
    // calls don't shift and selectors() keeps the full order.
    void answer(std::size_t i, const FanControlStatus& status) { calls.at(i).reply(FanControlWire::encode(status)); }
    // Sends bytes as they are, so a test can answer with something that doesn't decode as a
    // status.
    void answerRaw(std::size_t i, FanControlWire::Bytes bytes) { calls.at(i).reply(std::move(bytes)); }
    // Reports an error through the handler of the proxy that made call i, without running the
    // call's reply.
    void fail(std::size_t i, std::string domain, long code) { calls.at(i).fail(xpc::Error{std::move(domain), code, ""}); }

private:
    struct Proxy : CalvaneFanControlHelper {
        Proxy(FakeConnection& c, std::function<void(const xpc::Error&)> e) : connection(c), errors(std::move(e)) {}
        // Stores the call before autoReply sees it, so the call is in the list whether it is
        // answered or not. The function runs for status queries and heartbeats as well as applies,
        // so one that should answer only some calls must look at the selector. Returning nothing
        // leaves the call for the test to answer.
        void record(std::string selector, FanControlWire::Bytes data, uint64_t session, Reply reply) {
            connection.calls.push_back(Call{std::move(selector), std::move(data), session, std::move(reply), errors});
            if (connection.autoReply)
                if (const auto status = connection.autoReply(connection.calls.back()))
                    connection.calls.back().reply(FanControlWire::encode(*status));
        }
        void statusWithReply(Reply reply) override { record(std::string(statusSelector), {}, 0, std::move(reply)); }
        void apply(FanControlWire::Bytes request, Reply reply) override {
            record(std::string(applySelector), std::move(request), 0, std::move(reply));
        }
        void heartbeat(uint64_t session, Reply reply) override {
            record(std::string(heartbeatSelector), {}, session, std::move(reply));
        }
        FakeConnection& connection;
        std::function<void(const xpc::Error&)> errors;
    };

    std::function<void()> interruption, invalidation;
};

// A main bundle holding the daemon's property list, with a fake service and connections.
struct FanControlRig {
    dispatch::VirtualDispatch dispatch{1000};
    TemporaryFolder folder;
    std::shared_ptr<FakeHelperService> service = std::make_shared<FakeHelperService>();
    std::vector<std::shared_ptr<FakeConnection>> connections;
    // Read each time the model asks, so a test can change it after the model is built.
    bool locationUnsafe = false;
    double wallClock = 800000000;
    // The quit's waits for the daemon's answer: how long each could last, and whether an
    // answer (the reply or the call's error) ended it rather than the time limit.
    struct QuitWait {
        double seconds;
        bool answered;
        bool operator==(const QuitWait&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const QuitWait& w) {
            return out << w.seconds << " s, " << (w.answered ? "answered" : "unanswered");
        }
    };
    std::vector<QuitWait> quitWaits;

    FanControlRig() {
        const auto daemons = folder.path() / "Calvane.app/Contents/Library/LaunchDaemons";
        // The folders must exist first, because opening an ofstream doesn't create them.
        std::filesystem::create_directories(daemons);
        std::ofstream(daemons / std::string(FanControlIdentity::plistName)) << "<plist/>";
    }

    // The functions handed out capture this rig, and the dispatch is passed by address. The rig
    // must therefore outlive every model built from these services and must not be moved or copied
    // in the meantime.
    FanControlServices services(UserDefaults* defaults = nullptr) {
        FanControlServices s;
        s.dispatch = &dispatch;
        s.defaults = defaults;
        s.managesHelper = true;
        s.bundleIdentifier = std::string(FanControlIdentity::appIdentifier);
        s.bundlePath = (folder.path() / "Calvane.app").string();
        s.makeService = [this] { return service; };
        // Every connection is kept here, so a test can still inspect one that the model has
        // invalidated and dropped. A reconnect adds another at the end.
        s.makeConnection = [this] {
            auto c = std::make_shared<FakeConnection>();
            connections.push_back(c);
            return c;
        };
        s.isTranslocatedOrReadOnly = [this](const std::string&) { return locationUnsafe; };
        s.now = [this] { return Date::fromUnixSeconds(wallClock); };
        s.waitForAnswer = [this](dispatch::Semaphore& answered, double seconds) {
            // Waits on the semaphore with the given limit and records the outcome, so a test can
            // compare the whole list of waits in order.
            const bool got = answered.wait(seconds);
            quitWaits.push_back({seconds, got});
            return got;
        };
        return s;
    }

    // The newest connection. The model must have opened one already, since back() on an empty
    // vector is undefined.
    FakeConnection& connection() { return *connections.back(); }

    // A model whose helper is enabled and answered its first status query with `status`.
    std::unique_ptr<FanControl> readyModel(const FanControlStatus& status, UserDefaults* defaults = nullptr) {
        // Set before the refresh, so that refreshSetup takes its enabled branch and asks the
        // daemon for a status.
        service->state = ServiceStatus::enabled;
        auto model = std::make_unique<FanControl>(services(defaults));
        model->refreshSetup();
        // The last recorded call is the status query the refresh has just sent. Running the
        // pending work then delivers the answer, so the model is returned with the status already
        // in place.
        connection().answer(connection().calls.size() - 1, status);
        dispatch.runPending();
        return model;
    }
};

// A daemon status of fans with the given limits.
inline FanControlStatus statusOf(std::vector<FanLimits> fans, FanControlMode mode = FanControlMode::automatic,
                                 uint64_t session = 0) {
    FanControlStatus s;
    s.mode = std::move(mode);
    s.session = session;
    s.thermalLimit = 95;
    // Only the index and the two limits come from the caller. The last two fields of each fan stay
    // empty, so a test that needs them fills them in afterwards.
    for (const auto& f : fans) s.fans.push_back({f.index, f.minimumRPM, f.maximumRPM, std::nullopt, std::nullopt});
    return s;
}

}  // namespace calvane::test
