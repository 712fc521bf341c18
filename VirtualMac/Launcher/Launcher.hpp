// The service launcher: keeps the registrations of bundled daemons, answers its control
// socket, and starts an approved daemon as root on the first connection to its socket
// (socket activation) when the daemon's file and folders and its signature may be
// trusted. One thread runs everything from one poll loop (Launcher.cpp); the requests are
// handled in Requests.cpp, the daemons started and reaped in Daemons.cpp.
//
// The checks of a caller's bundle and program (files of the caller's choosing, its program
// hashed) run off that loop, one lane per user, so that one user's checks never delay
// another user's requests, root's, or a daemon's restart. A connection has one request
// handled at a time; other connections are served in between.
//
// One daemon at most runs for a label: a daemon that is being stopped, or one a killed
// launcher left behind, is waited for before another starts. A daemon that ended by a
// signal or with a failure is started again at once (no sooner than the throttle after its
// previous start), so that its start-up runs again.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Processes/Pidfd.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/ServiceManagement/LauncherProtocol.hpp"
#include "Platform/XPC/Admissions.hpp"
#include "Platform/XPC/ConnectionSlots.hpp"
#include "Platform/XPC/Frame.hpp"
#include "VirtualMac/Launcher/Caller.hpp"
#include "VirtualMac/Launcher/DaemonRecords.hpp"
#include "VirtualMac/Launcher/Registry.hpp"
#include "VirtualMac/Launcher/Rules.hpp"

namespace calvane::launcher {

// The signature of the caller's program open at `fd`; none when `mayHash` turned down hashing it.
using SignatureChecker = std::function<std::optional<codesign::SignatureCheck>(int fd, const codesign::HashGate& mayHash)>;

struct LauncherOptions {
    std::string stateDirectory = "/var/lib/calvane/launcher";
    std::string runtimeDirectory = "/run/calvane/launcher";
    std::string smcSocket;  // CALVANE_SMC_SOCKET of the daemons, when set
    std::string systemBus;  // DBUS_SYSTEM_BUS_ADDRESS of the daemons, when set
    // A daemon that ends sooner than this after its start died instantly: the next start
    // waits until `throttle` after the previous one.
    std::chrono::milliseconds instantDeath{1000};
    std::chrono::milliseconds throttle{10000};
    // How long a daemon sent SIGTERM may take to exit before it is killed.
    std::chrono::milliseconds stopLimit{10000};
    // A request begun but not finished by then closes its connection, however its bytes
    // trickle in.
    std::chrono::milliseconds partialFrameLimit{5000};
    // A daemon's log (<state>/logs/<label>.log) is kept to this many bytes, checked this
    // often while the daemon runs; what it held goes to <label>.log.1, replacing that.
    std::size_t logLimit = 8 << 20;
    std::chrono::milliseconds logCheckInterval{1000};
    // The signature check of a caller's program (tests hold it); the trusted verifier's
    // when empty.
    SignatureChecker checkSignature;
};

class Launcher {
public:
    // Root's own connections served at once. Other users share the table the way a
    // service's listener shares its connections (Platform/XPC/ConnectionSlots.hpp), so they
    // never take root's room nor one user another's.
    static constexpr std::size_t maximumRootClients = 32;
    // A control connection that sends nothing for this long is closed (a request and its
    // reply take far less), so idle connections cannot fill the table.
    static constexpr std::chrono::seconds idleLimit{5};
    static constexpr std::size_t maximumPlistBytes = 1 << 20;

    explicit Launcher(LauncherOptions options);
    ~Launcher();

    // Prepares the folders, loads the state, finds the daemons an earlier launcher left
    // running (they are stopped), opens the control socket and the enabled services'
    // sockets; the error says why the launcher cannot run.
    std::optional<std::string> start();
    // Serves until SIGTERM or SIGINT (blocked by the caller and read here); then stops
    // the daemons it started and removes its sockets.
    void run();

private:
    struct Client {
        std::uint64_t id = 0;
        Fd socket;
        std::shared_ptr<const Caller> caller;
        std::optional<xpc::ConnectionSlots::Slot> slot;  // none for root
        xpc::FrameReader reader;
        std::deque<std::string> requests;  // complete frames not yet answered
        bool checking = false;             // its current request is being checked off the loop
        bool tooLarge = false;             // refused once the requests before are answered
        std::string output;
        std::chrono::steady_clock::time_point lastActivity;
        // When the frame begun is due; it counts only while the launcher waits for its bytes.
        std::optional<std::chrono::steady_clock::time_point> frameDeadline;
        bool closing = false;
    };
    struct Service {
        Fd listener;
        Fd log;  // the daemon's standard output and error, while it runs
        std::optional<proc::Pidfd> daemon;
        std::chrono::steady_clock::time_point startedAt;
        std::optional<std::chrono::steady_clock::time_point> holdUntil;
        bool restartDue = false;  // start it again without waiting for a connection
    };
    struct Stopping {
        std::string label;
        proc::Pidfd daemon;
        std::chrono::steady_clock::time_point killAt;  // SIGKILL when still running then
        bool killed = false;
        bool earlier = false;  // left running by an earlier launcher
    };
    struct Resolved {
        std::string bundle;
        std::string plist;
        DaemonDefinition definition;
        std::string team;
    };

    using Resolution = std::variant<Resolved, std::string>;
    // A request checked off the loop, for its connection.
    struct Checked {
        std::uint64_t client = 0;
        Request request;
        Resolution resolved;
    };
    // Where the lanes leave their checked requests for the loop, woken through an eventfd.
    struct CheckedQueue {
        std::mutex mutex;
        std::vector<Checked> done;
        Fd wake;
        void add(Checked checked);
        std::vector<Checked> take();
    };

    // Whether `command` is about the caller's own bundle, which is checked off the loop.
    static bool needsCheck(const std::string& command);
    Reply handle(const Request& request, const Caller& caller);
    Reply handleChecked(const Request& request, const Caller& caller, const Resolution& resolved);
    Reply handleRegister(const Request& request, const Caller& caller, const Resolution& resolved);
    Reply handleApprove(const Request& request, const Caller& caller);
    Reply handleAwaitApproval(const Resolved& resolved);
    Reply handleUnregister(const Resolved& resolved, const Caller& caller);
    Reply handleList() const;
    // The caller's bundle and its daemon's definition; with `signedCaller` the caller's
    // executable must carry a valid signature (its team is returned). Touches nothing of
    // the launcher's: it runs on a user's lane. Hashing the program spends its user's budget
    // (Platform/XPC/HashBudget.hpp); a program whose verdict is known costs nothing.
    static Resolution resolve(const std::string& plist, const Caller& caller, bool signedCaller,
                              const SignatureChecker& checkSignature);
    std::optional<std::string> commit(Registrations next);

    void acceptClient();
    void readClient(Client& client);
    // Answers the client's waiting requests in order until one must be checked off the loop.
    void serve(Client& client);
    void takeChecked();
    void writeClient(Client& client);
    // Keeps the running daemons' logs to their limit.
    void capLogs();
    std::string logPathOf(const std::string& label) const;
    void stopEverything();

    // Whether a daemon of `label` is still being stopped.
    bool isStopping(const std::string& label) const;
    void activate(const std::string& label);
    void reap(const std::string& label);
    void reapStopped(std::size_t index);
    void killOverdue();
    void stopEarlierDaemons();
    void closePending(Service& service);
    std::optional<std::string> openListener(const std::string& label);
    void stopService(const std::string& label);

    LauncherOptions options_;
    Logger log_{"app.calvane.launcher", "launcher"};
    StateFile state_;
    DaemonRecords records_;
    Registrations registrations_;
    Fd control_;
    Fd signals_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::map<std::string, Service> services_;  // by label, for the approved registrations
    std::vector<Stopping> stopping_;  // daemons sent SIGTERM, still to be reaped
    std::shared_ptr<xpc::ConnectionSlots> slots_ = std::make_shared<xpc::ConnectionSlots>();
    std::uint64_t nextClient_ = 1;
    std::chrono::steady_clock::time_point nextLogCheck_;
    const std::shared_ptr<CheckedQueue> checked_ = std::make_shared<CheckedQueue>();
    // Last, so that it goes first: its lanes finish before what they use goes.
    xpc::Admissions lanes_;
};

// How a reaped daemon ended, for `list` and the log.
std::string describeExit(int code, bool signaled);

}  // namespace calvane::launcher
