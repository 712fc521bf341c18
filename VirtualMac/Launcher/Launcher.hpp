// The service launcher: keeps the registrations of bundled daemons, answers its control
// socket, and starts an approved daemon as root on the first connection to its socket
// (socket activation) when the daemon's file and folders and its signature may be
// trusted. One thread runs everything from one poll loop (Launcher.cpp); the requests are
// handled in Requests.cpp, the daemons started and reaped in Daemons.cpp.
//
// One daemon at most runs for a label: a daemon that is being stopped, or one a killed
// launcher left behind, is waited for before another starts. A daemon that ended by a
// signal or with a failure is started again at once (no sooner than the throttle after its
// previous start), so that its start-up runs again.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Log/Log.hpp"
#include "Platform/Processes/Pidfd.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/ServiceManagement/LauncherProtocol.hpp"
#include "Platform/XPC/Frame.hpp"
#include "VirtualMac/Launcher/Caller.hpp"
#include "VirtualMac/Launcher/DaemonRecords.hpp"
#include "VirtualMac/Launcher/Registry.hpp"
#include "VirtualMac/Launcher/Rules.hpp"

namespace calvane::launcher {

struct LauncherOptions {
    std::string stateDirectory = "/var/lib/calvane/launcher";
    std::string runtimeDirectory = "/run/calvane/launcher";
    std::string smcSocket;  // CALVANE_SMC_SOCKET of the daemons, when set
    std::string systemBus;  // DBUS_SYSTEM_BUS_ADDRESS of the daemons, when set
    // A daemon that ends sooner than this after its start died instantly: the next start
    // waits until `throttle` after the previous one.
    std::chrono::milliseconds instantDeath{1000};
    std::chrono::milliseconds throttle{10000};
};

class Launcher {
public:
    static constexpr std::size_t maximumClients = 32;
    // A control connection that sends nothing for this long is closed (a request and its
    // reply take far less), so idle connections cannot fill the table.
    static constexpr std::chrono::seconds idleLimit{5};
    static constexpr std::size_t maximumPlistBytes = 1 << 20;
    // How long a daemon sent SIGTERM may take to exit before it is killed.
    static constexpr std::chrono::seconds stopLimit{10};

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
        Fd socket;
        Caller caller;
        xpc::FrameReader reader;
        std::string output;
        std::chrono::steady_clock::time_point lastActivity;
        bool closing = false;
    };
    struct Service {
        Fd listener;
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

    Reply handle(const Request& request, const Caller& caller);
    Reply handleRegister(const Request& request, const Caller& caller);
    Reply handleApprove(const Request& request, const Caller& caller);
    Reply handleAwaitApproval(const Resolved& resolved);
    Reply handleUnregister(const Resolved& resolved, const Caller& caller);
    Reply handleList() const;
    // The caller's bundle and its daemon's definition; with `signedCaller` the caller's
    // executable must carry a valid signature (its team is returned).
    std::variant<Resolved, std::string> resolve(const std::string& plist, const Caller& caller, bool signedCaller) const;
    std::optional<std::string> commit(Registrations next);

    void acceptClient();
    void readClient(Client& client);
    void writeClient(Client& client);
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
};

// How a reaped daemon ended, for `list` and the log.
std::string describeExit(int code, bool signaled);

}  // namespace calvane::launcher
