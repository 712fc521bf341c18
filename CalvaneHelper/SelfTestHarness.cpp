/*
 * Connects clients to the daemon's own listener delegate inside one process, and supplies the
 * waits and printed lines the checks rely on. A server passes new connections to that delegate and
 * records the accepted ones; a client's calls all go through one template, which collects the
 * reply or the error in a locked box. Both sides end through endConnection, which invalidates a
 * connection and then watches its reference count fall. Fan state is read on the control queue,
 * and a stop has to run there too.
 */
#include "CalvaneHelper/SelfTestHarness.hpp"

#include <chrono>
#include <thread>

#include <sys/prctl.h>

#include "CalvaneCore/JSON.hpp"

namespace calvane::selftest {

namespace {

using Seconds = std::chrono::duration<double>;

std::string text(const FanControlWire::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// MARK: - Server

// The daemon's delegate, and a record of the connections it accepted so that the server can
// end them and their threads.
class Server::Delegate final : public xpc::ListenerDelegate {
public:
    explicit Delegate(std::shared_ptr<HelperListenerDelegate> helper) : helper_(std::move(helper)) {}

    bool shouldAcceptNewConnection(const std::shared_ptr<xpc::Connection>& connection) override {
        // Only what the daemon's delegate accepts is recorded, so a refused connection is never
        // waited for in Server::stop.
        if (!helper_->shouldAcceptNewConnection(connection)) return false;
        std::lock_guard guard(lock_);
        accepted_.push_back(connection);
        return true;
    }

    std::vector<std::shared_ptr<xpc::Connection>> takeAccepted() {
        std::lock_guard guard(lock_);
        // Empties the list under the lock and hands it over, so the slow ending of connections
        // happens without the lock, and a second stop finds nothing left to end.
        return std::exchange(accepted_, {});
    }

private:
    std::shared_ptr<HelperListenerDelegate> helper_;
    std::mutex lock_;
    std::vector<std::shared_ptr<xpc::Connection>> accepted_;
};

Server::Server(std::shared_ptr<FanControlService> service, std::string requirement)
    : listener_(xpc::Listener::anonymous()),
      delegate_(std::make_shared<Delegate>(std::make_shared<HelperListenerDelegate>(std::move(service), std::move(requirement)))) {
    // The delegate is in place before the listener starts, so the first connection already meets
    // it.
    listener_->setDelegate(delegate_);
    listener_->resume();
}

Server::~Server() { stop(); }

void Server::stop() {
    // The listener ends first: a connection accepted after the list was taken would be missed.
    listener_->invalidate();
    auto accepted = delegate_->takeAccepted();
    // Bound by reference on purpose: a copy here would keep the count at 2 and make each wait run
    // to its limit.
    for (const auto& connection : accepted) endConnection(connection);
    accepted.clear();  // the last references: each connection's thread is joined here
}

// MARK: - Client

Client::Client(const xpc::Endpoint& endpoint, double callLimit)
    : connection_(xpc::Connection::toEndpoint(endpoint)), callLimit_(callLimit) {
    connection_->resume();
}

Client::~Client() { stop(); }

// The member keeps its reference, so the connection object itself lasts until the client is
// destroyed.
void Client::stop() { endConnection(connection_); }

template <class Send>
Client::Reply Client::call(Send&& send) {
    // Where the handlers, on the connection's thread, leave what they got.
    struct ReplyBox {
        std::mutex lock;
        Reply stored;
    };
    // Shared with both handlers, so one that runs after the time limit still writes to live
    // memory, not to a finished stack frame.
    const auto box = std::make_shared<ReplyBox>();
    auto proxy = connection_->synchronousRemoteObjectProxy(callLimit_, [box](const xpc::Error& error) {
        std::lock_guard guard(box->lock);
        box->stored.error = error;
    });
    if (!proxy) return {};
    send(*proxy, [box](FanControlWire::Bytes data) {
        // Decoded before the lock is taken; bytes that do not decode leave both status and error
        // empty.
        auto status = FanControlWire::decode<FanControlStatus>(data);
        std::lock_guard guard(box->lock);
        box->stored.status = std::move(status);
    });
    // The proxy is synchronous: the reply, the error or the time limit has come by now.
    std::lock_guard guard(box->lock);
    return box->stored;
}

Client::Reply Client::apply(const FanControlWire::Bytes& request) {
    return call([&](CalvaneFanControlHelper& proxy, CalvaneFanControlHelper::Reply reply) {
        proxy.apply(request, std::move(reply));
    });
}

Client::Reply Client::apply(const FanControlMode& mode) { return apply(FanControlWire::encode(FanControlRequest{mode})); }

Client::Reply Client::heartbeat(uint64_t session) {
    return call([&](CalvaneFanControlHelper& proxy, CalvaneFanControlHelper::Reply reply) {
        proxy.heartbeat(session, std::move(reply));
    });
}

Client::Reply Client::status() {
    return call([](CalvaneFanControlHelper& proxy, CalvaneFanControlHelper::Reply reply) {
        proxy.statusWithReply(std::move(reply));
    });
}

// MARK: - Report

bool Report::check(bool passed, std::string_view name) {
    if (!passed) ++failures_;
    line(std::string(passed ? "PASS " : "FAIL ") + std::string(name));
    return passed;
}

void Report::saw(std::string_view description) {
    if (description.empty()) return;
    line("     saw: " + std::string(description));
}

void Report::line(std::string_view text) {
    out_ << text << '\n';
    out_.flush();
}

// MARK: - Stopping and waiting

bool stopWithShortRetries(FanControlService& service, FakeFans& fans, int refusals) {
    // Set before the event, so that releases it sets off already count against the refusals.
    fans.releaseRefusals = refusals;
    service.queue()->requireCurrent();
    service.handle(FanControlEvent::helperStopping);
    return service.finalRelease(shortStopAttempts, shortStopWait);
}

void waitForRelease(dispatch::Dispatch& dispatch, dispatch::Queue& queue, const FakeFans& fans, double within) {
    const double deadline = dispatch.now() + within;
    while (dispatch.now() < deadline) {
        // Reads the fans on their queue. The function returns the same way on release and on
        // timeout, so the caller must look at the fans again.
        if (!queue.sync([&] { return fans.held.has_value(); })) return;
        dispatch.sleep(releasePollInterval);
    }
}

// The old slack is read in the initializer, before the body overwrites it.
TimerSlack::TimerSlack(unsigned long nanoseconds) : previous_(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
    ::prctl(PR_SET_TIMERSLACK, nanoseconds, 0, 0, 0);
}

TimerSlack::~TimerSlack() {
    // A failed read gives -1, and then nothing is put back.
    if (previous_ > 0) ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(previous_), 0, 0, 0);
}

bool endConnection(const std::shared_ptr<xpc::Connection>& connection, double limitSeconds) {
    if (!connection) return true;
    connection->invalidate();
    // The connection's thread holds it until the thread ends.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(Seconds(limitSeconds));
    // The parameter is a reference and adds no count: caller plus thread make 2, and 1 means the
    // thread has let go. Another copy held elsewhere makes this wait run out.
    while (connection.use_count() > 1) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// MARK: - Descriptions

std::string describe(const std::optional<FanSpeeds>& speeds) {
    if (!speeds) return "nil";
    // A map that cannot be encoded becomes "?", so describing a value does not end the run.
    try {
        return json::serialize(json::encodeIndexMap(*speeds));
    } catch (const json::EncodeError&) {
        return "?";
    }
}

std::string describe(const std::optional<FanControlStatus>& status) {
    return status ? text(FanControlWire::encode(*status)) : "nil";
}

std::string describe(const std::optional<FanControlRevert>& revert) {
    return revert ? text(FanControlWire::encode(*revert)) : "nil";
}

std::string describe(const std::optional<xpc::Error>& error) {
    return error ? error->domain + " " + std::to_string(error->code) : "nil";
}

}  // namespace calvane::selftest
