// The daemon's registration with the service launcher, the wait for the administrator's
// approval and the removal of the daemon.
#include "Calvane/FanControl/FanControl.hpp"

namespace calvane {

namespace {

constexpr std::string_view dragText = "Drag Calvane into your Applications folder and open it from there.";
constexpr std::string_view notRegisteredText =
    "macOS didn't register the fan helper. Move Calvane to the Applications folder and try again.";

// Forwards each HelperService call to a DaemonService it owns. FanControl sees only the interface,
// so a test can put another service in its place.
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

}  // namespace

std::shared_ptr<HelperService> daemonHelperService(std::string plistName) {
    return std::make_shared<LauncherHelperService>(std::move(plistName));
}

// Reads the service's registration status and turns it into the setup state. On every path
// statusDone is either called here or handed on to requestStatus, which is asked only when the
// helper is enabled.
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
        // Any other status, such as notRegistered, counts as not installed.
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
    // An error here doesn't end the attempt. The refresh below reads the service's status again,
    // and that status decides the outcome, so a registration that reports an error but awaits
    // approval still leads to the settings.
    const auto error = service_->registerService();
    if (error) logger_.log("Register: " + error->localizedDescription());
    refreshSetup();
    if (setup_.value == Setup::needsApproval) {
        service_->openSystemSettingsLoginItems();
        startApprovalPoll();
    } else if (setup_.value == Setup::notInstalled) {
        // Without a launcher nothing can register it, wherever Calvane lies: say so.
        setSetup(Setup::makeFailed(error && error->unreachable
                                       ? "Couldn't register the fan helper: " + error->localizedDescription()
                                       : std::string(notRegisteredText)));
    }
}

void FanControl::startApprovalPoll() {
    // The new number makes any earlier poll stale: if poll 1 is waiting when poll 2 starts, its
    // next round sees 2 and stops. Counting up before use keeps 0 free to mean that no poll runs.
    approvalPoll_ = ++pollCount_;
    pollRound(approvalPoll_, 1);
}

void FanControl::openLoginItems() {
    if (service_) service_->openSystemSettingsLoginItems();
}

// Schedules one delayed check, which schedules the next while approval is still awaited. Rounds
// count from 1, so with approvalRounds at 3 the third check is the last.
void FanControl::pollRound(uint64_t poll, int round) {
    // The weak pointer keeps a waiting round from holding the model alive.
    auto wait = [weak = std::weak_ptr<FanControl>(anchor_), poll, round] {
        const auto self = weak.lock();
        if (!self || self->approvalPoll_ != poll) return;  // gone, or cancelled by a newer poll
        self->refreshSetup();
        // Checked again because approvalPoll_ may change during the refresh, and clearing it below
        // would then cancel a newer poll.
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
    // The queue and done are captured beside the weak pointer, so the caller still gets its answer
    // when the model goes away during the removal.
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
            // The service may answer on another thread, so the model is touched only after the hop
            // to the main queue.
            queue->async([weak, done, error] {
                if (const auto model = weak.lock()) {
                    if (error)
                        model->setMessage("Couldn't remove the fan helper: " + error->localizedDescription());
                    else
                        model->setMessage(std::nullopt);
                    model->setStatus(std::nullopt);
                    // Refreshes after a failure too, so the setup state follows what the service
                    // reports and not what was asked for.
                    model->refreshSetup();
                }
                if (done) done(error);
            });
        });
    };
    // In manual mode the fans are first put back to automatic, while the daemon is still
    // registered and connected. The removal then runs as that call's completion.
    if (mode_.isManual())
        apply(FanControlMode::automatic, std::move(unregister));
    else
        unregister();
}

}  // namespace calvane
