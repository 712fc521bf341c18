// The application's model of fan control, on the main thread: whether the helper daemon is
// installed and allowed, the mode the application believes the fans are in, the daemon's
// last status, the one note shown to the user and the user's custom speed per fan. It sets
// the daemon up with the service launcher, waits for the administrator's approval, talks to
// the daemon over its privileged connection (requests, status queries, the heartbeat while
// a manual mode is held) and asks for automatic at quit. Each property signals only when its
// value really changes, except customRPM, which signals on every write.
// Defined by section: FanControl.cpp (creation, properties, sleep and wake), FanControlSetup.cpp
// (registration, approval, removal), FanControlRequests.cpp (requests, replies, heartbeat,
// connection, quit) and FanControlCustomSpeeds.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "CalvaneCore/Date.hpp"
#include "CalvaneCore/FanControlProtocol.hpp"
#include "CalvaneCore/FanControlWire.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Power/PowerHub.hpp"
#include "Platform/ServiceManagement/DaemonService.hpp"
#include "Platform/XPC/XPC.hpp"

namespace calvane {

namespace dispatch {
class Semaphore;
}

class UserDefaults;

// The daemon's registration with the service launcher, as the model uses it.
class HelperService {
public:
    virtual ~HelperService() = default;
    virtual std::optional<ServiceManagementError> registerService() = 0;
    // `completion` may run on any thread.
    virtual void unregister(DaemonService::Completion completion) = 0;
    virtual ServiceStatus status() const = 0;
    virtual void openSystemSettingsLoginItems() = 0;
};

// The service launcher's daemon service of the running bundle.
std::shared_ptr<HelperService> daemonHelperService(std::string plistName);

// What the model works with; tests pass fakes and virtual time.
struct FanControlServices {
    dispatch::Dispatch* dispatch = nullptr;  // its main queue and timers (required)
    UserDefaults* defaults = nullptr;         // none: custom speeds are not stored
    bool managesHelper = false;
    bool isIntelMac = false;
    std::optional<std::string> bundleIdentifier;  // of the main bundle
    std::optional<std::string> bundlePath;        // of the main bundle
    std::function<std::shared_ptr<HelperService>()> makeService;      // the daemon service
    std::function<std::shared_ptr<xpc::Connection>()> makeConnection;  // to the daemon, not resumed
    // Translocated, read-only or unknown: the set-up must not register from there.
    std::function<bool(const std::string& bundlePath)> isTranslocatedOrReadOnly;
    PowerHub* power = nullptr;        // sleep and wake notices; none: not observed
    std::function<Date()> now;        // the wall clock; empty: the system's
    // Calls the work on the main thread once `seconds` have passed on a clock that keeps
    // counting while the machine sleeps. Empty: the dispatch's main queue.
    std::function<void(double seconds, std::function<void()>)> continuousDelay;
    // The quit's wait for the daemon's answer (its reply or the call's error): true once
    // `answered` is signalled, false when `seconds` have passed first. Empty: the semaphore's
    // own timed wait.
    std::function<bool(dispatch::Semaphore& answered, double seconds)> waitForAnswer;

    // This process: the launcher's service, the privileged connection, the main bundle.
    static FanControlServices forThisProcess(dispatch::Dispatch& dispatch, UserDefaults* defaults,
                                             bool managesHelper, PowerHub* power);
};

class FanControl : public QObject {
    Q_OBJECT

public:
    struct Setup {
        enum Case { unavailable, notInstalled, needsApproval, ready, failed };
        Case value = unavailable;
        std::string failure;  // the failed case's text

        Setup(Case c = unavailable) : value(c) {}
        static Setup makeFailed(std::string text) {
            Setup s(failed);
            s.failure = std::move(text);
            return s;
        }
        friend bool operator==(const Setup& a, const Setup& b) {
            return a.value == b.value && (a.value != failed || a.failure == b.failure);
        }
    };

    enum class Choice { automatic, fullSpeed, custom };

    static constexpr std::string_view customRPMKey = "fanControl.customRPM";
    static constexpr int approvalRounds = 150;
    static constexpr double approvalInterval = 2;
    static constexpr double customDelay = 0.25;
    static constexpr double heartbeatLeeway = 0.5;
    static constexpr double quitWait = 1.0;

    explicit FanControl(FanControlServices services, QObject* parent = nullptr);
    ~FanControl() override;

    // MARK: Observable properties
    const Setup& setup() const { return setup_; }
    const FanControlMode& mode() const { return mode_; }
    const std::optional<FanControlStatus>& status() const { return status_; }
    const std::optional<std::string>& message() const { return message_; }
    const FanSpeeds& customRPM() const { return customRPM_; }
    // Run from a bundle that holds the daemon, yet unavailable: fan control is never offered
    // on an Intel Mac.
    bool isUnavailableOnIntelMac() const { return services_.isIntelMac && bundleHoldsHelper_; }

    // Written directly only by the developer modes' snapshot.
    void setSetup(Setup setup);
    void setMode(FanControlMode mode);
    void setStatus(std::optional<FanControlStatus> status);
    void setMessage(std::optional<std::string> message);
    // The whole map at once, without storing it or sending anything.
    void setCustomRPM(FanSpeeds speeds);

    // MARK: Set-up
    // Reads the registration; when enabled, also asks the daemon for its status.
    // `statusDone` runs on the main thread once that query is over (at once when none is
    // made), so a caller can act on the daemon's mode.
    void refreshSetup(std::function<void()> statusDone = {});
    void setUp();
    void startApprovalPoll();
    // Leads the user to the approval (the service manager's Login Items page).
    void openLoginItems();
    // Automatic first when manual, then closes the connection and unregisters; `done` runs
    // on the main thread when it is over, with the service manager's error if it reported one.
    using RemovalCompletion = std::function<void(std::optional<ServiceManagementError>)>;
    void removeHelper(RemovalCompletion done = {});

    // MARK: Custom speeds
    static FanSpeeds loadCustomRPM(const UserDefaults* defaults);
    FanSpeeds customTargets() const;
    double customRPM(const FanControlStatus::Fan& fan) const;
    void setCustomRPM(int64_t fan, double rpm);

    // MARK: Requests
    void choose(Choice choice);
    void apply(FanControlMode mode, std::function<void()> completion = {});
    void requestStatus(std::function<void()> completion = {});
    void startHeartbeat();
    void stopHeartbeat();
    // The quit path: automatic when manual and connected, waiting at most 1 s.
    void shutdown();

    void systemWillSleep();
    void systemDidWake();

    // MARK: Plain state (tests and the developer modes)
    uint64_t session() const { return session_; }
    int64_t generation() const { return generation_; }
    bool isHeartbeatRunning() const { return heartbeat_ != nullptr; }
    bool isActivityHeld() const { return activityHeld_; }
    bool isApprovalPolling() const { return approvalPoll_ != 0; }
    bool hasConnection() const { return connection_ != nullptr; }
    bool hasService() const { return service_ != nullptr; }

signals:
    void setupChanged();
    void modeChanged();
    void statusChanged();
    void messageChanged();
    void customRPMChanged();

private:
    using Handler = std::function<void(const FanControlStatus&)>;
    enum class Call { status, apply, heartbeat };

    Date now() const;
    std::shared_ptr<xpc::Connection> connect();
    void send(Call call, FanControlWire::Bytes data, Handler handler, std::function<void()> completion);
    void sendHeartbeat();
    void handleReply(const FanControlStatus& s, const std::optional<FanControlMode>& requested);
    void handleConnectionError(uint64_t from, const xpc::Error& error);
    void connectionLost(uint64_t from);
    void reportUnreachable();
    std::string helperRestartedText() const;
    void dropToAutomatic(std::optional<std::string> message);
    void applyCustom();
    void storeCustomRPM();
    void cancelPendingCustom() { ++pendingCustom_; }
    void pollRound(uint64_t poll, int round);
    void addSleepObservers();

    FanControlServices services_;
    std::shared_ptr<dispatch::Queue> mainQueue_;
    Logger logger_{"app.calvane", "fan-control"};

    Setup setup_;
    FanControlMode mode_;
    std::optional<FanControlStatus> status_;
    std::optional<std::string> message_;
    FanSpeeds customRPM_;

    std::shared_ptr<HelperService> service_;
    bool bundleHoldsHelper_ = false;  // the main bundle has an identifier and the daemon's property list
    std::shared_ptr<xpc::Connection> connection_;
    uint64_t connectionID_ = 0;  // numbers the connections made, so late handlers of an old one are told apart
    uint64_t session_ = 0;
    int64_t generation_ = 0;
    std::shared_ptr<dispatch::TimerSource> heartbeat_;
    bool activityHeld_ = false;
    uint64_t approvalPoll_ = 0;     // the running poll's number; 0: none
    uint64_t pollCount_ = 0;        // numbers the polls
    uint64_t pendingCustom_ = 0;    // bumped to cancel the delayed custom request
    std::optional<Date> holdStart_;  // when the current manual hold began
    // The connection was lost while a manual mode was held and a new one asked the daemon;
    // cleared by the next handled reply, apply or drop to automatic.
    bool lostWhileManual_ = false;
    std::vector<PowerHub::ObserverToken> sleepObservers_;
    // Lets work queued on the main thread find out whether the model still exists.
    std::shared_ptr<FanControl> anchor_;
};

}  // namespace calvane
