// The model's creation, its observable properties and its reaction to sleep and wake. The
// set-up, the requests and the custom speeds have files of their own.
#include "Calvane/FanControl/FanControl.hpp"

#include <chrono>
#include <filesystem>

#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Dispatch/ContinuousClock.hpp"
#include "Platform/Dispatch/Qt/ContinuousTimer.hpp"
#include "Platform/Kernel/HostFacts.hpp"

namespace calvane {

// Supplies the services a running application uses, then builds the model from them and keeps its
// state. The constructor settles whether a daemon service can exist at all, and with it the first
// set-up state. After that, changes go through setters that store the new value before signalling,
// so a slot reads the current state. Leaving the ready state and going to sleep both end a manual
// mode through the same drop to automatic. Power notices reach the model by way of the main queue.
FanControlServices FanControlServices::forThisProcess(dispatch::Dispatch& dispatch, UserDefaults* defaults,
                                                      bool managesHelper, PowerHub* power) {
    FanControlServices services;
    services.dispatch = &dispatch;
    services.defaults = defaults;
    services.managesHelper = managesHelper;
    services.isIntelMac = calvane::isIntelMac();
    // Without a main bundle both fields stay empty, so the constructor finds no daemon property
    // list and the set-up stays unavailable.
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
        // `work` is passed without a move here, because the fallback below still needs it when the
        // continuous clock can't be used.
        if (!dispatch::fireOnContinuousClock(dispatch::continuousSeconds(), seconds, work))
            mainQueue->asyncAfter(seconds, std::move(work));
    };
    return services;
}

// `dispatch` must not be null. The anchor points at this object with a deleter that does nothing,
// so it never frees the model; it exists so that weak pointers expire once it is reset.
FanControl::FanControl(FanControlServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      mainQueue_(services_.dispatch->mainQueue()),
      anchor_(this, [](FanControl*) {}) {
    customRPM_ = loadCustomRPM(services_.defaults);
    if (services_.bundleIdentifier && services_.bundlePath) {
        const auto plist = std::filesystem::path(*services_.bundlePath) / "Contents/Library/LaunchDaemons" /
                           std::string(FanControlIdentity::plistName);
        // With an error code the check doesn't throw: an unreadable path counts as no property
        // list.
        std::error_code error;
        bundleHoldsHelper_ = std::filesystem::is_regular_file(plist, error);
    }
    if (services_.managesHelper && !services_.isIntelMac && bundleHoldsHelper_ && services_.makeService)
        service_ = services_.makeService();
    // Assigned directly, so nothing is signalled. An enabled daemon also starts as not installed,
    // until refreshSetup reads its registration.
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
    // Read before the move below overwrites the old state.
    const bool leavesReady = setup_.value == Setup::ready;
    setup_ = std::move(setup);
    emit setupChanged();
    // Nothing reaches the daemon any more, so its watchdog frees the fans: do not go on
    // showing a manual mode that is no longer held.
    if (leavesReady && setup_.value != Setup::ready && mode_.isManual()) dropToAutomatic(message_);
}

void FanControl::setMode(FanControlMode mode) {
    if (mode == mode_) return;
    // Only the step from automatic to manual sets the start. Full speed at 10:00 followed by
    // custom at 10:05 keeps 10:00, so handleReply accepts a revert dated 10:02 as the explanation
    // and ignores one from 9:50.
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

// Stopping the heartbeat also cancels a delayed custom request. The message replaces the current
// note, and an empty one clears it; callers that want to keep the note pass `message_`.
void FanControl::dropToAutomatic(std::optional<std::string> message) {
    lostWhileManual_ = false;
    stopHeartbeat();
    setMode(FanControlMode::automatic);
    setMessage(std::move(message));
}

// MARK: - Sleep and wake

void FanControl::systemWillSleep() {
    // Changes the model only; no request goes to the daemon from here.
    if (!mode_.isManual()) return;
    dropToAutomatic(FanControlRevert{RevertReason::sleep, now(), std::nullopt}.explanation());
}

void FanControl::systemDidWake() { refreshSetup(); }

void FanControl::addSleepObservers() {
    if (!services_.power) return;
    // Builds one callback per event. The weak pointer is locked only inside the queued block,
    // since the model may be destroyed between the notice and its turn on the main queue.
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
