// The pieces the daemon's self-test is built from: its configuration, the lock-protected flag,
// the in-process XPC server and client, the printer of check lines with its failure count,
// the short stop, the wait for a release, the timer slack held for the run, and the texts of
// what a check observed. Everything lives inside this process: no SMC, no launcher socket,
// no system bus.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "CalvaneCore/FanControlEngine.hpp"
#include "CalvaneCore/FanControlWire.hpp"
#include "CalvaneHelper/FakeFans.hpp"
#include "CalvaneHelper/FanControlService.hpp"
#include "CalvaneHelper/HelperListener.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/XPC/XPC.hpp"

namespace calvane::selftest {

// The service's shortened timings, so that the watchdog, thermal and stall rules fire within
// a second or two, and the time limit of every client call.
struct Configuration {
    FanControlEngine::Configuration engine{.watchdogTimeout = 1.5,
                                           .thermalLimit = 95,
                                           .thermalHold = 0.3,
                                           .stallTimeout = 1.0,
                                           .sparesMaximumCooling = true};
    double tickInterval = 0.1;
    double callLimit = 10;
};

// A boolean shared between the test's thread and the control queue.
class Flag {
public:
    explicit Flag(bool value) : stored_(value) {}
    bool value() const {
        std::lock_guard guard(lock_);
        return stored_;
    }
    void setValue(bool value) {
        std::lock_guard guard(lock_);
        stored_ = value;
    }

private:
    mutable std::mutex lock_;
    bool stored_;
};

// An anonymous listener of this process whose delegate is the daemon's own, with `requirement`
// put on every connection it accepts.
class Server {
public:
    Server(std::shared_ptr<FanControlService> service, std::string requirement);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    xpc::Endpoint endpoint() const { return listener_->endpoint(); }

    // Stops accepting (the listener's thread joined) and ends every connection it accepted,
    // waiting until their threads have let go of them.
    void stop();

private:
    class Delegate;
    std::shared_ptr<xpc::Listener> listener_;
    std::shared_ptr<Delegate> delegate_;
};

// The test's side of one connection: no requirement of its own, nothing exported, no
// handlers. Each call blocks until its reply or error, at most `callLimit` seconds.
class Client {
public:
    // What one call brought back: the decoded status (none when the reply did not decode or
    // never came) and the error the connection reported.
    struct Reply {
        std::optional<FanControlStatus> status;
        std::optional<xpc::Error> error;
    };

    Client(const xpc::Endpoint& endpoint, double callLimit);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Sends the bytes as they are.
    Reply apply(const FanControlWire::Bytes& request);
    // Sends a request for `mode` in the wire's JSON (empty data when it cannot be encoded).
    Reply apply(const FanControlMode& mode);
    Reply heartbeat(uint64_t session);
    Reply status();

    void invalidate() { connection_->invalidate(); }
    // Invalidates the connection and waits until its thread has let go of it.
    void stop();

private:
    template <class Send>
    Reply call(Send&& send);

    std::shared_ptr<xpc::Connection> connection_;
    double callLimit_;
};

// The check lines and the failure count.
class Report {
public:
    explicit Report(std::ostream& out) : out_(out) {}

    // "PASS " or "FAIL " and the name; a failure raises the count. Returns `passed`.
    bool check(bool passed, std::string_view name);
    // A detail line, "     saw: " and the description; left out when the description is empty.
    void saw(std::string_view description);
    // A line as it is.
    void line(std::string_view text);

    int failures() const { return failures_; }

private:
    std::ostream& out_;
    int failures_ = 0;
};

// The daemon's stop handler with 8 tries 0.05 s apart and a result in place of the exit: the
// fans refuse the next `refusals` releases, the service is fed `helperStopping`, and the
// release is retried while it is owed. True when the fans are back on automatic. Must run
// on the service's control queue.
bool stopWithShortRetries(FanControlService& service, FakeFans& fans, int refusals);
inline constexpr int shortStopAttempts = 8;
inline constexpr double shortStopWait = 0.05;

// Polls the fans' hold on `queue` every 0.05 s until it is gone or `within` seconds have passed
// on the dispatch's clock, sleeping with the dispatch in between.
void waitForRelease(dispatch::Dispatch& dispatch, dispatch::Queue& queue, const FakeFans& fans, double within);
inline constexpr double releasePollInterval = 0.05;

// The timer slack of the calling thread (and of the threads it starts meanwhile) set to
// `nanoseconds` while this exists, so sleeps and timers end when they are due; the earlier
// slack comes back at the end.
class TimerSlack {
public:
    explicit TimerSlack(unsigned long nanoseconds);
    ~TimerSlack();
    TimerSlack(const TimerSlack&) = delete;
    TimerSlack& operator=(const TimerSlack&) = delete;

private:
    long previous_;
};

// Ends `connection` and waits (at most `limitSeconds`) until no one but the caller holds it,
// so that dropping the caller's reference joins its thread. False when the wait ran out.
bool endConnection(const std::shared_ptr<xpc::Connection>& connection, double limitSeconds = 10);

// What a check saw, in detail lines: "nil" for nothing, records in their wire JSON, fan maps
// as JSON objects, errors as their domain and code.
std::string describe(const std::optional<FanSpeeds>& speeds);
std::string describe(const std::optional<FanControlStatus>& status);
std::string describe(const std::optional<FanControlRevert>& revert);
std::string describe(const std::optional<xpc::Error>& error);

}  // namespace calvane::selftest
