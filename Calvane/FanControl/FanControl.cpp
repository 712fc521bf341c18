#include "Calvane/FanControl/FanControl.hpp"

#include <charconv>
#include <chrono>
#include <filesystem>

#include "CalvaneCore/FanControlEngine.hpp"
#include "CalvaneCore/FanControlPolicy.hpp"
#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Defaults/UserDefaults.hpp"
#include "Platform/Dispatch/ContinuousClock.hpp"
#include "Platform/Dispatch/Semaphore.hpp"
#include "Platform/Dispatch/Qt/ContinuousTimer.hpp"
#include "Platform/Kernel/HostFacts.hpp"

namespace calvane {

namespace {

constexpr std::string_view notSignedText = "The fan helper isn't signed by Calvane's developer, so Calvane won't use it.";
constexpr std::string_view unreachableText = "Calvane can't reach the fan helper. The fans stay on automatic.";
constexpr std::string_view dragText = "Drag Calvane into your Applications folder and open it from there.";
constexpr std::string_view notRegisteredText =
    "macOS didn't register the fan helper. Move Calvane to the Applications folder and try again.";
constexpr std::string_view backOnAutomatic = "Back on automatic.";

class LauncherHelperService final : public HelperService {
public:
    explicit LauncherHelperService(std::string plistName) : service_(std::move(plistName)) {}
    std::optional<ServiceManagementError> registerService() override { return service_.registerService(); }
    void unregister(DaemonService::Completion completion) override { service_.unregister(std::move(completion)); }
    ServiceStatus status() const override { return service_.status(); }
    void openSystemSettingsLoginItems() override { service_.openSystemSettingsLoginItems(); }

private:
    DaemonService service_;
};

// A decimal signed 64-bit integer: an optional sign, then digits only.
std::optional<int64_t> fanIndex(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::shared_ptr<HelperService> daemonHelperService(std::string plistName) {
    return std::make_shared<LauncherHelperService>(std::move(plistName));
}

FanControlServices FanControlServices::forThisProcess(dispatch::Dispatch& dispatch, UserDefaults* defaults,
                                                      bool managesHelper, PowerHub* power) {
    FanControlServices services;
    services.dispatch = &dispatch;
    services.defaults = defaults;
    services.managesHelper = managesHelper;
    services.isIntelMac = calvane::isIntelMac();
    if (const auto bundle = Bundle::main()) {
        services.bundleIdentifier = bundle->bundleIdentifier();
        services.bundlePath = bundle->bundlePath();
    }
    services.makeService = [] { return daemonHelperService(std::string(FanControlIdentity::plistName)); };
    services.makeConnection = [] {
        return xpc::Connection::toMachService(std::string(FanControlIdentity::label), true);
    };
    services.power = power;
    auto mainQueue = dispatch.mainQueue();
    services.continuousDelay = [mainQueue](double seconds, std::function<void()> work) {
        if (!dispatch::fireOnContinuousClock(dispatch::continuousSeconds(), seconds, work))
            mainQueue->asyncAfter(seconds, std::move(work));
    };
    return services;
}

FanControl::FanControl(FanControlServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      mainQueue_(services_.dispatch->mainQueue()),
      anchor_(this, [](FanControl*) {}) {
    customRPM_ = loadCustomRPM(services_.defaults);
    if (services_.managesHelper && !services_.isIntelMac && services_.bundleIdentifier && services_.bundlePath &&
        services_.makeService) {
        const auto plist = std::filesystem::path(*services_.bundlePath) / "Contents/Library/LaunchDaemons" /
                           std::string(FanControlIdentity::plistName);
        std::error_code error;
        if (std::filesystem::is_regular_file(plist, error)) service_ = services_.makeService();
    }
    setup_ = service_ ? Setup::notInstalled : Setup::unavailable;
    addSleepObservers();
}

FanControl::~FanControl() {
    anchor_.reset();  // work still queued for this model finds it gone
    if (services_.power)
        for (const auto token : sleepObservers_) services_.power->removeObserver(token);
    if (heartbeat_) heartbeat_->cancel();
    if (activityHeld_) logger_.debug("Ended activity: Holding the fan speed you chose");
}

Date FanControl::now() const {
    if (services_.now) return services_.now();
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Date::fromUnixSeconds(std::chrono::duration<double>(sinceEpoch).count());
}

// MARK: - Observable properties

void FanControl::setSetup(Setup setup) {
    if (setup == setup_) return;
    const bool leavesReady = setup_.value == Setup::ready;
    setup_ = std::move(setup);
    emit setupChanged();
    // Nothing reaches the daemon any more, so its watchdog frees the fans: do not go on
    // showing a manual mode that is no longer held.
    if (leavesReady && setup_.value != Setup::ready && mode_.isManual()) dropToAutomatic(message_);
}

void FanControl::setMode(FanControlMode mode) {
    if (mode == mode_) return;
    if (!mode_.isManual() && mode.isManual()) holdStart_ = now();
    if (!mode.isManual()) holdStart_.reset();
    mode_ = std::move(mode);
    emit modeChanged();
}

void FanControl::setStatus(std::optional<FanControlStatus> status) {
    if (status == status_) return;
    status_ = std::move(status);
    emit statusChanged();
}

void FanControl::setMessage(std::optional<std::string> message) {
    if (message == message_) return;
    message_ = std::move(message);
    emit messageChanged();
}

void FanControl::setCustomRPM(FanSpeeds speeds) {
    customRPM_ = std::move(speeds);
    emit customRPMChanged();
}

void FanControl::dropToAutomatic(std::optional<std::string> message) {
    stopHeartbeat();
    setMode(FanControlMode::automatic);
    setMessage(std::move(message));
}

// MARK: - Set-up

void FanControl::refreshSetup(std::function<void()> statusDone) {
    if (!service_) {
        if (statusDone) statusDone();
        return;
    }
    switch (service_->status()) {
        case ServiceStatus::enabled:
            setSetup(Setup::ready);
            requestStatus(std::move(statusDone));
            return;
        case ServiceStatus::requiresApproval:
            setSetup(Setup::needsApproval);
            break;
        default:
            setSetup(Setup::notInstalled);
            break;
    }
    if (statusDone) statusDone();
}

void FanControl::setUp() {
    if (!service_) return;
    // Without a way to tell, the location counts as unsafe: a root daemon is never registered
    // from a place that may not be the installed copy.
    if (!services_.isTranslocatedOrReadOnly || services_.isTranslocatedOrReadOnly(*services_.bundlePath)) {
        setSetup(Setup::makeFailed(std::string(dragText)));
        return;
    }
    if (const auto error = service_->registerService())
        logger_.log("Register: " + error->localizedDescription());
    refreshSetup();
    if (setup_.value == Setup::needsApproval) {
        service_->openSystemSettingsLoginItems();
        startApprovalPoll();
    } else if (setup_.value == Setup::notInstalled) {
        setSetup(Setup::makeFailed(std::string(notRegisteredText)));
    }
}

void FanControl::startApprovalPoll() {
    approvalPoll_ = ++pollCount_;
    pollRound(approvalPoll_, 1);
}

void FanControl::openLoginItems() {
    if (service_) service_->openSystemSettingsLoginItems();
}

void FanControl::pollRound(uint64_t poll, int round) {
    auto wait = [weak = std::weak_ptr<FanControl>(anchor_), poll, round] {
        const auto self = weak.lock();
        if (!self || self->approvalPoll_ != poll) return;  // gone, or cancelled by a newer poll
        self->refreshSetup();
        if (self->approvalPoll_ != poll) return;
        if (self->setup_.value != Setup::needsApproval || round >= approvalRounds) {
            self->approvalPoll_ = 0;
            return;
        }
        self->pollRound(poll, round + 1);
    };
    if (services_.continuousDelay)
        services_.continuousDelay(approvalInterval, std::move(wait));
    else
        mainQueue_->asyncAfter(approvalInterval, std::move(wait));
}

void FanControl::removeHelper(RemovalCompletion done) {
    if (!service_) {
        if (done) done(std::nullopt);
        return;
    }
    auto unregister = [weak = std::weak_ptr<FanControl>(anchor_), done, queue = mainQueue_] {
        const auto self = weak.lock();
        if (!self) {
            if (done) done(std::nullopt);
            return;
        }
        if (self->connection_) {
            self->connection_->invalidate();
            self->connection_.reset();
        }
        self->service_->unregister([weak, done, queue](std::optional<ServiceManagementError> error) {
            queue->async([weak, done, error] {
                if (const auto model = weak.lock()) {
                    if (error)
                        model->setMessage("Couldn't remove the fan helper: " + error->localizedDescription());
                    else
                        model->setMessage(std::nullopt);
                    model->setStatus(std::nullopt);
                    model->refreshSetup();
                }
                if (done) done(error);
            });
        });
    };
    if (mode_.isManual())
        apply(FanControlMode::automatic, std::move(unregister));
    else
        unregister();
}

// MARK: - Custom speeds

FanSpeeds FanControl::loadCustomRPM(const UserDefaults* defaults) {
    FanSpeeds speeds;
    if (!defaults) return speeds;
    const auto dictionary = defaults->dictionaryForKey(customRPMKey);
    if (!dictionary) return speeds;
    for (const auto& [key, value] : dictionary->items())
        if (!value.is_number()) return {};
    for (const auto& [key, value] : dictionary->items()) {
        const auto index = fanIndex(key);
        if (index) speeds.emplace(*index, value.get<double>());  // the first of equal indices stays
    }
    return speeds;
}

double FanControl::customRPM(const FanControlStatus::Fan& fan) const {
    const auto stored = customRPM_.find(fan.index);
    const double value = stored != customRPM_.end() ? stored->second
                                                    : fan.minimumRPM + 0.35 * (fan.maximumRPM - fan.minimumRPM);
    return FanControlPolicy::clamp(value, fan.limits());
}

FanSpeeds FanControl::customTargets() const {
    FanSpeeds targets;
    if (!status_) return targets;
    for (const auto& fan : status_->fans) targets.emplace(fan.index, customRPM(fan));
    return targets;
}

void FanControl::storeCustomRPM() {
    if (!services_.defaults) return;
    json::Value dictionary = json::Value::object();
    for (const auto& [index, rpm] : customRPM_) dictionary[std::to_string(index)] = rpm;
    services_.defaults->set(dictionary, customRPMKey);
}

void FanControl::setCustomRPM(int64_t fan, double rpm) {
    customRPM_[fan] = rpm;
    emit customRPMChanged();
    storeCustomRPM();
    if (mode_.value != FanControlMode::custom) return;
    const uint64_t pending = ++pendingCustom_;
    mainQueue_->asyncAfter(customDelay, [weak = std::weak_ptr<FanControl>(anchor_), pending] {
        const auto self = weak.lock();
        if (!self || self->pendingCustom_ != pending || self->mode_.value != FanControlMode::custom) return;
        self->applyCustom();
    });
}

// Custom speeds come from the daemon's list of fans: without a status, ask for one first,
// and never send an empty set of speeds (the daemon refuses it).
void FanControl::applyCustom() {
    if (!status_) {
        requestStatus([weak = std::weak_ptr<FanControl>(anchor_)] {
            const auto self = weak.lock();
            if (!self || !self->status_ || self->setup_.value != Setup::ready) return;
            const auto targets = self->customTargets();
            if (!targets.empty()) self->apply(FanControlMode::makeCustom(targets));
        });
        return;
    }
    const auto targets = customTargets();
    if (!targets.empty()) apply(FanControlMode::makeCustom(targets));
}

// MARK: - Requests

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
            // A revert recorded before this hold began (or none: another client asked for
            // automatic) does not explain this fall.
            std::optional<std::string> explanation;
            if (s.lastRevert && holdStart_ && s.lastRevert->date >= *holdStart_) explanation = s.lastRevert->explanation();
            setMessage(explanation ? *explanation : std::string(backOnAutomatic));
        }
    }
    if (!requested) {
        if (mode_.isManual() != s.mode.isManual()) setMode(s.mode);
    } else {
        setMode(s.mode);
        if (s.mode.isManual()) startHeartbeat();
    }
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
    if (mode_.isManual()) dropToAutomatic(std::nullopt);
    if (error.domain == xpc::cocoaErrorDomain && error.code == xpc::codeSigningRequirementFailure) {
        setSetup(Setup::makeFailed(std::string(notSignedText)));
        return;
    }
    if (service_ && service_->status() == ServiceStatus::enabled)
        setMessage(std::string(unreachableText));
    else
        refreshSetup();
}

void FanControl::connectionLost(uint64_t from) {
    if (from != connectionID_ || !connection_) return;  // a connection already dropped
    connection_.reset();
    if (mode_.isManual())
        dropToAutomatic(FanControlRevert{RevertReason::helperStopping, now(), std::nullopt}.explanation());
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
    semaphore->wait(quitWait);
    connection_->invalidate();
    connection_.reset();
    setMode(FanControlMode::automatic);
}

// MARK: - Sleep and wake

void FanControl::systemWillSleep() {
    if (!mode_.isManual()) return;
    dropToAutomatic(FanControlRevert{RevertReason::sleep, now(), std::nullopt}.explanation());
}

void FanControl::systemDidWake() { refreshSetup(); }

void FanControl::addSleepObservers() {
    if (!services_.power) return;
    const auto onMain = [weak = std::weak_ptr<FanControl>(anchor_), queue = mainQueue_](bool sleeping) {
        return [weak, queue, sleeping] {
            queue->async([weak, sleeping] {
                const auto self = weak.lock();
                if (!self) return;
                if (sleeping)
                    self->systemWillSleep();
                else
                    self->systemDidWake();
            });
        };
    };
    sleepObservers_.push_back(services_.power->addObserver(PowerEvent::willSleep, onMain(true)));
    sleepObservers_.push_back(services_.power->addObserver(PowerEvent::didWake, onMain(false)));
}

}  // namespace calvane
