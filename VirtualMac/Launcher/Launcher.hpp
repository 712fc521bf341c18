// The service launcher: keeps the registrations of bundled daemons, answers its control
// socket, and starts an approved daemon as root on the first connection to its socket
// (socket activation) when the daemon's file and folders and its signature may be
// trusted. One thread runs everything from one poll loop.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Log/Log.hpp"
#include "Platform/Processes/Pidfd.hpp"
#include "Platform/ServiceManagement/LauncherProtocol.hpp"
#include "Platform/XPC/Frame.hpp"
#include "VirtualMac/Launcher/Caller.hpp"
#include "Platform/Files/Fd.hpp"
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

    // Prepares the folders, loads the state, opens the control socket and the enabled
    // services' sockets; the error says why the launcher cannot run.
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
    Reply handleList() const;
    // The caller's bundle and its daemon's definition; with `signedCaller` the caller's
    // executable must carry a valid signature (its team is returned).
    std::variant<Resolved, std::string> resolve(const std::string& plist, const Caller& caller, bool signedCaller) const;
    std::optional<std::string> commit(Registrations next);

    void acceptClient();
    void readClient(Client& client);
    void writeClient(Client& client);
    void activate(const std::string& label);
    void reap(const std::string& label);
    void closePending(Service& service);
    std::optional<std::string> openListener(const std::string& label);
    void stopService(const std::string& label);

    LauncherOptions options_;
    Logger log_{"app.calvane.launcher", "launcher"};
    StateFile state_;
    Registrations registrations_;
    Fd control_;
    Fd signals_;
    std::vector<std::unique_ptr<Client>> clients_;
    std::map<std::string, Service> services_;  // enabled registrations
    struct Stopping {
        proc::Pidfd daemon;
        std::chrono::steady_clock::time_point killAt;  // SIGKILL when still running then
        bool killed = false;
    };
    std::vector<Stopping> stopping_;  // daemons sent SIGTERM, still to be reaped
};

// How a reaped daemon ended, for `list` and the log.
std::string describeExit(int code, bool signaled);

}  // namespace calvane::launcher
