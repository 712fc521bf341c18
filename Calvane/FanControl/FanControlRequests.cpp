// Requests to the daemon, its replies, the heartbeat, the connection and the quit path.
#include "Calvane/FanControl/FanControl.hpp"

#include "CalvaneCore/FanControlEngine.hpp"
#include "Platform/Dispatch/Semaphore.hpp"

namespace calvane {

namespace {

constexpr std::string_view notSignedText = "The fan helper isn't signed by Calvane's developer, so Calvane won't use it.";
constexpr std::string_view unreachableText = "Calvane can't reach the fan helper. The fans stay on automatic.";
constexpr std::string_view backOnAutomatic = "Back on automatic.";

}  // namespace

void FanControl::choose(Choice choice) {
    if (setup_.value != Setup::ready) return;
    switch (choice) {
        case Choice::automatic:
            apply(FanControlMode::automatic);
            break;
        case Choice::fullSpeed:
            apply(FanControlMode::fullSpeed);
            break;
        case Choice::custom:
            applyCustom();
            break;
    }
}

void FanControl::apply(FanControlMode mode, std::function<void()> completion) {
    const int64_t generation = ++generation_;
    lostWhileManual_ = false;  // this request's reply tells what the daemon holds
    setMessage(std::nullopt);
    setMode(mode);
    if (mode.isManual())
        startHeartbeat();
    else
        stopHeartbeat();
    auto data = FanControlWire::encode(FanControlRequest{mode});
    Handler handler = [this, generation, requested = mode](const FanControlStatus& s) {
        if (generation_ == generation) handleReply(s, requested);
    };
    send(Call::apply, std::move(data), std::move(handler), std::move(completion));
}

void FanControl::requestStatus(std::function<void()> completion) {
    const int64_t generation = generation_;
    Handler handler = [this, generation](const FanControlStatus& s) {
        if (generation_ == generation) handleReply(s, std::nullopt);
    };
    send(Call::status, {}, std::move(handler), std::move(completion));
}

void FanControl::sendHeartbeat() {
    const int64_t generation = generation_;
    Handler handler = [this, generation](const FanControlStatus& s) {
        if (generation_ == generation) handleReply(s, std::nullopt);
    };
    send(Call::heartbeat, {}, std::move(handler), {});
}

// The one sending procedure of status queries, applies and heartbeats. The connection's
// handlers only decode and hop to the main queue; the handler runs there while the model
// exists, and the completion runs once the request is over (not when a decodable reply
// finds the model gone).
void FanControl::send(Call call, FanControlWire::Bytes data, Handler handler, std::function<void()> completion) {
    if (setup_.value != Setup::ready) {
        // Nothing reaches the daemon: a manual mode shown now would be a promise not kept.
        if (call != Call::status && mode_.isManual()) dropToAutomatic(message_);
        if (completion) completion();
        return;
    }
    const auto connection = connection_ ? connection_ : connect();
    if (!connection) {
        if (completion) completion();
        return;
    }
    const uint64_t id = connectionID_;
    const std::weak_ptr<FanControl> weak = anchor_;
    const auto queue = mainQueue_;
    auto proxy = connection->remoteObjectProxy([weak, queue, id, completion](const xpc::Error& error) {
        queue->async([weak, id, error, completion] {
            if (const auto self = weak.lock()) self->handleConnectionError(id, error);
            if (completion) completion();
        });
    });
    if (!proxy) {
        if (completion) completion();
        return;
    }
    CalvaneFanControlHelper::Reply reply = [weak, queue, handler = std::move(handler),
                                            completion](FanControlWire::Bytes bytes) {
        auto status = FanControlWire::decode<FanControlStatus>(bytes);
        queue->async([weak, handler, completion, status = std::move(status)] {
            if (status) {
                const auto self = weak.lock();
                if (!self) return;
                handler(*status);
            }
            if (completion) completion();
        });
    };
    switch (call) {
        case Call::status:
            proxy->statusWithReply(std::move(reply));
            break;
        case Call::apply:
            proxy->apply(std::move(data), std::move(reply));
            break;
        case Call::heartbeat:
            proxy->heartbeat(session_, std::move(reply));
            break;
    }
}

std::shared_ptr<xpc::Connection> FanControl::connect() {
    if (!services_.makeConnection) return nullptr;
    auto connection = services_.makeConnection();
    if (!connection) return nullptr;
    connection->setCodeSigningRequirement(FanControlIdentity::helperRequirement());
    const uint64_t id = ++connectionID_;
    auto lost = [weak = std::weak_ptr<FanControl>(anchor_), queue = mainQueue_, id] {
        queue->async([weak, id] {
            if (const auto self = weak.lock()) self->connectionLost(id);
        });
    };
    connection->setInvalidationHandler(lost);
    connection->setInterruptionHandler(lost);
    connection->resume();
    connection_ = connection;
    return connection;
}

void FanControl::handleReply(const FanControlStatus& s, const std::optional<FanControlMode>& requested) {
    setStatus(s);
    if (s.protocolVersion != FanControlIdentity::protocolVersion)
        logger_.error("Helper protocol " + std::to_string(s.protocolVersion) + " ≠ " +
                      std::to_string(FanControlIdentity::protocolVersion));
    session_ = s.session;
    if (s.refusal) setMessage(std::string(s.refusal->explanation()));
    if (mode_.isManual() && !s.mode.isManual()) {
        stopHeartbeat();
        if (!s.refusal) {
            // After a lost connection the daemon that held the fans is gone. Otherwise a revert
            // recorded before this hold began (or none: another client asked for automatic)
            // does not explain this fall.
            std::optional<std::string> explanation;
            if (lostWhileManual_)
                explanation = helperRestartedText();
            else if (s.lastRevert && holdStart_ && s.lastRevert->date >= *holdStart_)
                explanation = s.lastRevert->explanation();
            setMessage(explanation ? *explanation : std::string(backOnAutomatic));
        }
    }
    if (!requested) {
        if (mode_.isManual() != s.mode.isManual()) setMode(s.mode);
    } else {
        setMode(s.mode);
        if (s.mode.isManual()) startHeartbeat();
    }
    lostWhileManual_ = false;
}

void FanControl::startHeartbeat() {
    if (heartbeat_) return;
    heartbeat_ = services_.dispatch->makeTimer(mainQueue_);
    heartbeat_->setEventHandler([weak = std::weak_ptr<FanControl>(anchor_)] {
        if (const auto self = weak.lock()) self->sendHeartbeat();
    });
    heartbeat_->schedule(FanControlEngine::heartbeatInterval, FanControlEngine::heartbeatInterval, heartbeatLeeway);
    heartbeat_->activate();
    // Linux throttles no idle timers, so the activity that keeps the rhythm is only logged.
    activityHeld_ = true;
    logger_.debug("Began activity: Holding the fan speed you chose");
}

void FanControl::stopHeartbeat() {
    if (heartbeat_) {
        heartbeat_->cancel();
        heartbeat_.reset();
    }
    cancelPendingCustom();
    if (activityHeld_) {
        activityHeld_ = false;
        logger_.debug("Ended activity: Holding the fan speed you chose");
    }
}

void FanControl::handleConnectionError(uint64_t from, const xpc::Error& error) {
    logger_.error("Fan helper: " + error.domain + " " + std::to_string(error.code));
    if (from != connectionID_ || !connection_) return;  // a connection already dropped
    const bool cocoa = error.domain == xpc::cocoaErrorDomain;
    // A call cut off while the fans are held: the connection's loss follows, and the daemon
    // is asked again there before anything is shown.
    if (cocoa && error.code == xpc::connectionInterrupted && mode_.isManual()) return;
    if (mode_.isManual()) dropToAutomatic(std::nullopt);
    if (cocoa && error.code == xpc::codeSigningRequirementFailure) {
        setSetup(Setup::makeFailed(std::string(notSignedText)));
        return;
    }
    reportUnreachable();
}

void FanControl::reportUnreachable() {
    if (service_ && service_->status() == ServiceStatus::enabled)
        setMessage(std::string(unreachableText));
    else
        refreshSetup();
}

// The daemon may have been killed while it held the fans (a new one starts on automatic) or
// may still hold them: reconnect at once and let the status tell. Automatic is shown only
// when a reply says so; a second loss before any reply gives up as an unreachable daemon.
void FanControl::connectionLost(uint64_t from) {
    if (from != connectionID_ || !connection_) return;  // a connection already dropped
    connection_.reset();
    if (!mode_.isManual()) return;
    if (lostWhileManual_) {
        dropToAutomatic(std::nullopt);
        reportUnreachable();
        return;
    }
    lostWhileManual_ = true;
    requestStatus();
}

std::string FanControl::helperRestartedText() const {
    return FanControlRevert{RevertReason::helperStopping, now(), std::nullopt}.explanation().value_or(
        std::string(backOnAutomatic));
}

void FanControl::shutdown() {
    stopHeartbeat();
    if (!mode_.isManual() || !connection_) return;
    // The reply and the error handler signal from the connection's thread, so the wait never
    // depends on the main thread it blocks. Shared: a late signal finds the semaphore alive.
    const auto semaphore = std::make_shared<dispatch::Semaphore>(0);
    auto proxy = connection_->remoteObjectProxy([semaphore](const xpc::Error&) { semaphore->signal(); });
    if (proxy) {
        auto data = FanControlWire::encode(FanControlRequest{FanControlMode::automatic});
        proxy->apply(std::move(data), [semaphore](FanControlWire::Bytes) { semaphore->signal(); });
    }
    if (services_.waitForAnswer)
        services_.waitForAnswer(*semaphore, quitWait);
    else
        semaphore->wait(quitWait);
    connection_->invalidate();
    connection_.reset();
    setMode(FanControlMode::automatic);
}

}  // namespace calvane
