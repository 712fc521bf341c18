/*
 * Carries requests, heartbeats, events and timer ticks to the safety engine and carries the
 * engine's commands out on the fan hardware. Callers note whether a manual mode was on, ask the
 * engine, then pass its command to perform, which holds or releases the fans and starts or stops
 * the tick timer. A release that fails sets releasePending_, which ticks and finalRelease work
 * off. A slower housekeeping timer, begun by start, handles silent connections, the idle exit and
 * a vanished executable. State has no lock, so the work must stay on the control queue.
 */
#include "CalvaneHelper/FanControlService.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>
#include <variant>

namespace calvane {
namespace {

std::string number(double value) {
    // %g keeps six significant digits and drops trailing zeros: 1400.0 becomes "1400" and 1350.5
    // stays "1350.5".
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

Date systemDate() {
    using namespace std::chrono;
    return Date::fromUnixSeconds(duration<double>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

std::shared_ptr<FanControlService> FanControlService::make(dispatch::Dispatch& dispatch,
                                                           std::shared_ptr<dispatch::Queue> queue,
                                                           std::shared_ptr<FanHardware> hardware,
                                                           FanControlEngine::Configuration configuration,
                                                           double tickInterval, dispatch::Clock clock) {
    // The constructor is private, which std::make_shared could not reach. Shared ownership is
    // required because the timers take weak references through shared_from_this.
    return std::shared_ptr<FanControlService>(new FanControlService(dispatch, std::move(queue), std::move(hardware),
                                                                    configuration, tickInterval, std::move(clock)));
}

// A tick interval that is zero, negative, infinite or NaN falls back to 1 second, so the timer and
// its leeway get a usable value.
FanControlService::FanControlService(dispatch::Dispatch& dispatch, std::shared_ptr<dispatch::Queue> queue,
                                     std::shared_ptr<FanHardware> hardware,
                                     FanControlEngine::Configuration configuration, double tickInterval,
                                     dispatch::Clock clock)
    : wallClock(systemDate),
      dispatch_(dispatch),
      queue_(std::move(queue)),
      hardware_(std::move(hardware)),
      engine_(configuration),
      clock_(std::move(clock)),
      tickInterval_(std::isfinite(tickInterval) && tickInterval > 0 ? tickInterval : 1.0) {}

std::string FanControlService::describe(const FanControlMode& mode) {
    switch (mode.value) {
    case FanControlMode::automatic: return "automatic";
    case FanControlMode::fullSpeed: return "fullSpeed";
    case FanControlMode::custom: break;
    }
    // Fans 0 at 1400 and 1 at 2000.5 give "custom [0: 1400, 1: 2000.5]"; no speeds give "custom
    // []".
    std::string text = "custom [";
    bool first = true;
    for (const auto& [index, rpm] : mode.customSpeeds) {
        if (!first) text += ", ";
        first = false;
        text += std::to_string(index) + ": " + number(rpm);
    }
    return text + "]";
}

std::string FanControlService::describe(const FanControlSupport& support) {
    if (support.value == FanControlSupport::supported) return "supported";
    return "unsupported (\"" + support.reason + "\")";
}

void FanControlService::start() {
    queue_->requireCurrent();
    logger_.log("Helper started; support: " + describe(hardware_->support()));
    // Read before the engine call, which may change the mode; perform needs the earlier state to
    // tell a new revert from a repeated release.
    const bool wasManual = engine_.mode().isManual();
    perform(engine_.handle(FanControlEvent::helperStarted, clock_()), wasManual);
    // Idle time counts from the start, so a daemon that nobody connects to can also time out.
    idleSince_ = clock_();
    housekeepingTimer_ = dispatch_.makeTimer(queue_);
    // The service owns the timer, so a strong reference in the handler would form a cycle and keep
    // both alive.
    std::weak_ptr<FanControlService> weak = shared_from_this();
    housekeepingTimer_->setEventHandler([weak] {
        if (const auto self = weak.lock()) self->housekeep();
    });
    housekeepingTimer_->schedule(housekeepingInterval, housekeepingInterval, housekeepingLeeway);
    housekeepingTimer_->resume();
}

void FanControlService::handle(FanControlEvent event) {
    queue_->requireCurrent();
    logger_.log("Event: " + std::string(event.rawValue()));
    const bool wasManual = engine_.mode().isManual();
    perform(engine_.handle(event, clock_()), wasManual);
}

FanControlStatus FanControlService::apply(const FanControlWire::Bytes& data, int64_t connection) {
    queue_->requireCurrent();
    // Counted before decoding, so even an invalid request shows that the connection is not silent.
    heard(connection);
    const auto request = FanControlWire::decode<FanControlRequest>(data);
    if (!request) return makeStatus(FanControlRefusal::invalidRequest);
    const FanControlMode& mode = request->mode;
    // Only manual modes are refused here; a request for automatic goes on to the engine even on
    // unsupported hardware.
    if (mode.isManual() && hardware_->support().value == FanControlSupport::unsupported)
        return makeStatus(FanControlRefusal::unsupported);

    const auto limits = hardware_->limits();
    const std::optional<double> temperature = mode.isManual() ? hardware_->dieTemperature() : std::nullopt;
    const bool wasManual = engine_.mode().isManual();
    auto decision = engine_.request(mode, limits, temperature, clock_());
    if (const auto* refusal = std::get_if<FanControlRefusal>(&decision)) {
        logger_.log("Refused " + describe(mode) + ": " + std::string(refusal->rawValue()));
        return makeStatus(*refusal);
    }
    const auto& command = std::get<FanControlEngine::Command>(decision);
    // The latest accepted manual request decides whose heartbeats count. A request for automatic
    // leaves the controller as it was.
    if (mode.isManual()) controller_ = connection;
    logger_.log("Request: " + describe(mode));
    perform(command, wasManual);

    // The engine's consent does not prove that the hardware obeyed. If perform met a refused write
    // it called writeFailed, so the mode is read again: a hold that is no longer manual is
    // reported as rejected.
    std::optional<FanControlRefusal> refusal;
    if (command.value == FanControlEngine::Command::hold) {
        if (!engine_.mode().isManual()) refusal = FanControlRefusal::hardwareRejected;
    } else if (releasePending_) {
        // The fans could not be put back on automatic: say so rather than report success.
        refusal = FanControlRefusal::hardwareRejected;
    }
    return makeStatus(refusal);
}

FanControlStatus FanControlService::heartbeat(uint64_t session, int64_t connection) {
    queue_->requireCurrent();
    heard(connection);
    // The connection is tested first, so a heartbeat from any other connection never reaches the
    // engine and cannot prolong the hold, even with the right session. The caller gets a status
    // either way.
    if (controller_ == connection && engine_.heartbeat(session, clock_())) {
        const FanSpeeds targets = engine_.targets();
        if (!hardware_->isHolding(targets)) {
            logger_.log("The fans drifted from the hold; setting them again");
            // If this write is refused too, perform takes the writeFailed path, so the status
            // below shows the mode that results.
            perform(FanControlEngine::Command::makeHold(targets), true);
        }
    }
    return makeStatus(std::nullopt);
}

FanControlStatus FanControlService::makeStatus(std::optional<FanControlRefusal> refusal) {
    queue_->requireCurrent();
    // Read after the caller has carried out its command, so the status describes the outcome and
    // not the state before it.
    const auto readings = hardware_->readings();
    const auto limits = hardware_->limits();
    const auto support = hardware_->support();
    return FanControlStatus::make(support, engine_.mode(), engine_.session(), limits, readings.speeds, engine_.targets(),
                                  readings.dieTemperature, engine_.configuration().thermalLimit, lastRevert_, refusal);
}

FanControlStatus FanControlService::status(int64_t connection) {
    queue_->requireCurrent();
    heard(connection);
    return makeStatus(std::nullopt);
}

int64_t FanControlService::connectionOpened(std::function<void()> close) {
    queue_->requireCurrent();
    // Ids start at 1 and are not reused, so a late close report cannot hit a newer connection.
    const int64_t id = ++nextConnection_;
    connections_.emplace(id, OpenConnection{clock_(), std::move(close)});
    // An open connection stops the idle count; it restarts when the last one closes.
    idleSince_.reset();
    return id;
}

std::set<int64_t> FanControlService::connections() const {
    std::set<int64_t> ids;
    for (const auto& [id, open] : connections_) ids.insert(id);
    return ids;
}

void FanControlService::heard(int64_t connection) {
    if (const auto found = connections_.find(connection); found != connections_.end()) found->second.lastCall = clock_();
}

void FanControlService::closeIdleConnections() {
    queue_->requireCurrent();
    if (!connectionIdleLimit) return;
    const double now = clock_();
    for (auto& [id, open] : connections_) {
        // The controller is exempt only while a manual mode is on; once the fans are automatic it
        // can be closed like the others.
        const bool holding = controller_ == id && engine_.mode().isManual();
        // Silence equal to the limit is enough: with a limit of 60, 60 s closes and 59 s does not.
        // An entry whose close was already called stays in the map until connectionClosed, and the
        // empty function keeps it from being closed twice.
        if (holding || !open.close || now - open.lastCall < *connectionIdleLimit) continue;
        logger_.log("Closing connection " + std::to_string(id) + ": no call for " + number(now - open.lastCall) + " s");
        // Its closing handlers report the close later, on this queue.
        std::exchange(open.close, nullptr)();
    }
}

void FanControlService::connectionClosed(int64_t connection) {
    queue_->requireCurrent();
    // Invalidation and interruption may both report the same connection; the second report finds
    // no entry and must not restart the idle count.
    if (connections_.erase(connection) == 0) return;
    if (controller_ == connection) {
        // Another connection's close leaves the hold alone; only the loss of the controller can
        // end it here.
        controller_.reset();
        if (engine_.mode().isManual()) {
            logger_.log("The app that held the fans disconnected");
            perform(engine_.handle(FanControlEvent::clientDisconnected, clock_()), true);
        }
    }
    if (connections_.empty()) idleSince_ = clock_();
}

void FanControlService::perform(const std::optional<FanControlEngine::Command>& command, bool wasManual) {
    if (!command) return;
    if (command->value == FanControlEngine::Command::hold) {
        if (hardware_->hold(command->targets)) {
            // The fans are now held on purpose, so a release owed from before must not be retried
            // by the next tick.
            releasePending_ = false;
            startTicking();
            return;
        }
        logger_.error("The SMC refused a fan write; giving the fans back to macOS");
        // Taken in its own statement because writeFailed may change the mode and C++ does not fix
        // the order in which arguments are evaluated.
        const bool manual = engine_.mode().isManual();
        perform(engine_.writeFailed(clock_()), manual);
        return;
    }
    // Every release that ends a manual mode for a reason other than the user's request is
    // a new revert, even at the same clock reading as the last one.
    if (wasManual && command->reason != RevertReason::requested) recordRevert();
    // A repeated release is harmless to the revert record, which was written above, before the
    // outcome was known.
    releasePending_ = !hardware_->release();
    if (!releasePending_) {
        if (tickTimer_) tickTimer_->cancel();
        tickTimer_.reset();
        return;
    }
    logger_.error("Couldn't put the fans back on automatic (" + std::string(command->reason.rawValue()) +
                  "); retrying");
    // The timer also serves as the retry: tick repeats the release until it succeeds, even with no
    // manual mode on.
    startTicking();
}

void FanControlService::recordRevert() {
    const auto& revert = engine_.lastRevert();
    if (!revert) return;
    // The engine runs on a monotonic clock that has no date, so the stamp comes from wallClock.
    lastRevert_ = FanControlRevert{revert->reason, wallClock(), revert->temperature};
    logger_.log("Fans back on automatic: " + std::string(revert->reason.rawValue()));
}

void FanControlService::startTicking() {
    // Repeated holds keep the running timer, so frequent requests cannot push the next tick back.
    if (tickTimer_) return;
    tickTimer_ = dispatch_.makeTimer(queue_);
    std::weak_ptr<FanControlService> weak = shared_from_this();
    tickTimer_->setEventHandler([weak] {
        if (const auto self = weak.lock()) self->tick();
    });
    // A tenth of the interval, in whole milliseconds.
    const double leeway = std::floor(tickInterval_ * 100) / 1000;
    // The first tick comes one full interval from now. An interval of 1 gives a leeway of 0.1 s;
    // 0.256 gives floor(25.6) / 1000 = 0.025 s.
    tickTimer_->schedule(tickInterval_, tickInterval_, leeway);
    tickTimer_->resume();
}

void FanControlService::tick() {
    if (!isInstalled()) {
        handleUninstall();
        return;
    }
    // An owed release comes before the engine's checks, and this tick ends after the try. The
    // timer stops only if no manual mode is on, since a hold still needs its ticks.
    if (releasePending_) {
        releasePending_ = !hardware_->release();
        if (!releasePending_ && !engine_.mode().isManual()) {
            if (tickTimer_) tickTimer_->cancel();
            tickTimer_.reset();
        }
        return;
    }
    const double now = clock_();
    const auto readings = hardware_->readings();
    const bool wasManual = engine_.mode().isManual();
    perform(engine_.tick(now, readings.dieTemperature, readings.speeds), wasManual);
}

void FanControlService::housekeep() {
    // Ticks make the same check, but they run only during a hold or an owed release; this one also
    // covers a daemon at rest.
    if (!isInstalled()) {
        handleUninstall();
        return;
    }
    closeIdleConnections();
    if (!idleTimeout || !idleSince_ || !isIdle()) return;
    // Reaching the timeout exactly counts as idle, and a NaN on either side keeps the daemon
    // running.
    if (!(*idleTimeout <= clock_() - *idleSince_)) return;
    logger_.log("Idle; exiting until the next connection");
    // idleSince_ stays set, so a handler that does not end the process is called again on the next
    // pass.
    if (onIdle) onIdle();
}

bool FanControlService::isIdle() const {
    return connections_.empty() && !engine_.mode().isManual() && !releasePending_;
}

bool FanControlService::finalRelease(int attempts, double wait) {
    for (int attempt = 1; attempt <= attempts && releasePending_; ++attempt) {
        // Waits before each try because the previous release has just failed. The defaults block
        // the control queue for up to 20 × 0.25 = 5 s of waiting; with nothing owed there is no
        // wait.
        dispatch_.sleep(wait);
        releasePending_ = !hardware_->release();
        if (releasePending_ && attempt == attempts) logger_.fault("Stopping with the fans still held");
    }
    return !releasePending_;
}

void FanControlService::handleUninstall() {
    handle(FanControlEvent::uninstalled);
    finalRelease();
    // Cancelled after the event, because a failed release inside handle can start the tick timer
    // again.
    if (tickTimer_) tickTimer_->cancel();
    tickTimer_.reset();
    if (housekeepingTimer_) housekeepingTimer_->cancel();
    housekeepingTimer_.reset();
    if (onUninstalled) onUninstalled(!releasePending_);
}

}  // namespace calvane
