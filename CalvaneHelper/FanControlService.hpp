// The daemon's one owner of fan-control state. It joins the core's safety engine, the fan
// hardware and the application's connections: answers every request and heartbeat with a
// status, chooses the connection whose heartbeats count, keeps the last return to
// automatic, ticks while it holds the fans or still owes a release, retries a failed
// release, closes connections that hold nothing and stay silent, and decides when the daemon
// leaves for idleness or because its executable is gone. Everything runs on one serial control queue; callers put their work there.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "CalvaneCore/FanControlEngine.hpp"
#include "CalvaneCore/FanControlWire.hpp"
#include "CalvaneHelper/FanHardware.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Log/Log.hpp"

namespace calvane {

class FanControlService : public std::enable_shared_from_this<FanControlService> {
public:
    static constexpr double housekeepingInterval = 5;
    static constexpr double housekeepingLeeway = 1;
    // The final release loop of the stop handler and the uninstall path.
    static constexpr int finalReleaseAttempts = 20;
    static constexpr double finalReleaseWait = 0.25;

    // `dispatch` makes the timers and sleeps the final release loop; it must outlive the
    // service. `clock` is the engine's and the idle rule's time base (seconds, monotonic).
    static std::shared_ptr<FanControlService> make(dispatch::Dispatch& dispatch, std::shared_ptr<dispatch::Queue> queue,
                                                   std::shared_ptr<FanHardware> hardware,
                                                   FanControlEngine::Configuration configuration, double tickInterval,
                                                   dispatch::Clock clock);

    // Set by the creator before start().
    std::function<bool()> isInstalled = [] { return true; };
    std::function<void(bool releasedToAutomatic)> onUninstalled;
    std::optional<double> idleTimeout;
    std::function<void()> onIdle;
    // A connection that holds no manual mode and has made no call for this long (seconds) is
    // closed, so silent connections cannot keep their slots (the watchdog, not this, governs
    // one that holds the fans); none: never.
    std::optional<double> connectionIdleLimit;
    // The date a revert is stamped with; the system's wall clock unless a test sets it.
    std::function<Date()> wallClock;

    // Operations; each must run on the control queue.
    void start();
    void handle(FanControlEvent event);
    FanControlStatus apply(const FanControlWire::Bytes& request, int64_t connection);
    FanControlStatus heartbeat(uint64_t session, int64_t connection);
    FanControlStatus makeStatus(std::optional<FanControlRefusal> refusal);
    // The status asked for on `connection`.
    FanControlStatus status(int64_t connection);
    // `close` ends the connection (for idleness); its closing handlers must call connectionClosed.
    int64_t connectionOpened(std::function<void()> close = {});
    void connectionClosed(int64_t connection);
    // Closes the connections idle past connectionIdleLimit (the housekeeping pass runs it).
    void closeIdleConnections();

    // Up to `attempts` tries, each `wait` seconds after the last, while a release is owed;
    // logs the fault when the last one fails. True when the fans are back on automatic.
    bool finalRelease(int attempts = finalReleaseAttempts, double wait = finalReleaseWait);

    const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }
    FanHardware& hardware() { return *hardware_; }
    const Logger& logger() const { return logger_; }
    bool releasePending() const { return releasePending_; }
    void setReleasePending(bool pending) { releasePending_ = pending; }

    // For tests and the self-test: read on the control queue.
    const FanControlEngine& engine() const { return engine_; }
    std::set<int64_t> connections() const;
    std::optional<int64_t> controller() const { return controller_; }
    const std::optional<FanControlRevert>& lastRevert() const { return lastRevert_; }
    // No connection open, the fans on automatic and no release owed (the idle rule's state,
    // whatever the time).
    bool isIdle() const;
    bool isTicking() const { return tickTimer_ != nullptr; }
    bool isHousekeeping() const { return housekeepingTimer_ != nullptr; }

    // The log forms of a mode and of a support value.
    static std::string describe(const FanControlMode& mode);
    static std::string describe(const FanControlSupport& support);

private:
    FanControlService(dispatch::Dispatch& dispatch, std::shared_ptr<dispatch::Queue> queue,
                      std::shared_ptr<FanHardware> hardware, FanControlEngine::Configuration configuration,
                      double tickInterval, dispatch::Clock clock);

    // Carries out an engine command. `wasManual`: the engine held a manual mode before the
    // call that produced it, so a release other than a requested one is a new revert.
    void perform(const std::optional<FanControlEngine::Command>& command, bool wasManual);
    void recordRevert();
    void startTicking();
    void tick();
    void housekeep();
    void handleUninstall();
    // A call came on `connection`.
    void heard(int64_t connection);

    dispatch::Dispatch& dispatch_;
    std::shared_ptr<dispatch::Queue> queue_;
    std::shared_ptr<FanHardware> hardware_;
    FanControlEngine engine_;
    dispatch::Clock clock_;
    double tickInterval_;
    Logger logger_{"app.calvane.helper", "control"};
    struct OpenConnection {
        double lastCall = 0;
        std::function<void()> close;  // none once called
    };
    std::map<int64_t, OpenConnection> connections_;
    int64_t nextConnection_ = 0;
    std::optional<int64_t> controller_;
    std::optional<FanControlRevert> lastRevert_;
    bool releasePending_ = false;
    std::optional<double> idleSince_;
    std::shared_ptr<dispatch::TimerSource> tickTimer_;
    std::shared_ptr<dispatch::TimerSource> housekeepingTimer_;
};

}  // namespace calvane
