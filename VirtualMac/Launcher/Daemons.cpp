// Starting the daemons, reaping them, and stopping them.
#include "VirtualMac/Launcher/Launcher.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "VirtualMac/Launcher/DaemonLogs.hpp"
#include "VirtualMac/Launcher/Paths.hpp"
#include "VirtualMac/Launcher/Sockets.hpp"
#include "VirtualMac/Launcher/Spawn.hpp"

namespace calvane::launcher {
namespace {

using DaemonClock = std::chrono::steady_clock;

// How a pidfd's process ended, when it was this launcher's child and not yet reaped.
std::optional<siginfo_t> collect(const proc::Pidfd& daemon) {
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(daemon.fd()), &info, WEXITED | WNOHANG) != 0 || info.si_pid == 0)
        return std::nullopt;
    return info;
}

}  // namespace

std::string describeExit(int code, bool signaled) {
    return signaled ? "killed by signal " + std::to_string(code) : "exited with status " + std::to_string(code);
}

std::optional<std::string> Launcher::openListener(const std::string& label) {
    auto listener = listenAt(serviceSocketPath(options_.runtimeDirectory, label), 0666);
    if (auto* error = std::get_if<std::string>(&listener)) return *error;
    services_[label].listener = std::move(std::get<Fd>(listener));
    return std::nullopt;
}

void Launcher::stopService(const std::string& label) {
    const auto it = services_.find(label);
    if (it == services_.end()) return;
    if (it->second.daemon) {
        log_.log("Stopping " + label + " (pid " + std::to_string(it->second.daemon->pid()) + ")");
        it->second.daemon->sendSignal(SIGTERM);
        stopping_.push_back({label, std::move(*it->second.daemon), DaemonClock::now() + options_.stopLimit});
    }
    ::unlink(serviceSocketPath(options_.runtimeDirectory, label).c_str());
    services_.erase(it);
}

bool Launcher::isStopping(const std::string& label) const {
    return std::any_of(stopping_.begin(), stopping_.end(), [&](const Stopping& s) { return s.label == label; });
}

void Launcher::stopEarlierDaemons() {
    // A killed launcher's daemons had SIGTERM when it died (their parent-death signal); one
    // that still runs is sent it again and, like any daemon being stopped, killed when it
    // outlasts the limit. A new daemon of its label starts only once it has ended.
    for (auto& earlier : records_.stillRunning()) {
        log_.error("The daemon of " + earlier.label + " left by an earlier launcher still runs (pid " +
                   std::to_string(earlier.daemon.pid()) + "); it is stopped before another starts");
        earlier.daemon.sendSignal(SIGTERM);
        stopping_.push_back({earlier.label, std::move(earlier.daemon), DaemonClock::now() + options_.stopLimit, false, true});
    }
}

void Launcher::reapStopped(std::size_t index) {
    Stopping& s = stopping_[index];
    collect(s.daemon);
    records_.remove(s.label);
    // An earlier launcher's daemon may have ended with the fans still held: a fresh one
    // starts at once and gives them back.
    if (s.earlier)
        if (const auto it = services_.find(s.label); it != services_.end()) it->second.restartDue = true;
    stopping_.erase(stopping_.begin() + static_cast<std::ptrdiff_t>(index));
}

void Launcher::killOverdue() {
    const auto now = DaemonClock::now();
    for (auto& s : stopping_)
        if (!s.killed && s.killAt <= now) {
            log_.error("pid " + std::to_string(s.daemon.pid()) + " ignored SIGTERM; killing it");
            s.daemon.sendSignal(SIGKILL);
            s.killed = true;
        }
}

void Launcher::closePending(Service& service) {
    // The daemon may have made the shared socket blocking; the launcher never waits on it.
    ::fcntl(service.listener.get(), F_SETFL, ::fcntl(service.listener.get(), F_GETFL) | O_NONBLOCK);
    for (;;) {
        Fd pending(::accept4(service.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!pending) return;
    }
}

void Launcher::activate(const std::string& label) {
    const auto found = services_.find(label);
    const auto* registration = approvedRegistration(registrations_, label);
    if (found == services_.end() || !registration || found->second.daemon || isStopping(label)) return;
    auto& service = found->second;
    service.restartDue = false;
    const std::string path = registration->programPath();
    auto refuse = [&](const std::string& reason) {
        log_.error("Not starting " + label + ": " + reason);
        closePending(service);
    };
    auto program = openTrusted(path);
    if (auto* problem = std::get_if<std::string>(&program)) return refuse(*problem);
    const int programFd = std::get<Fd>(program).get();
    const codesign::Requirement requirement({label, registration->team});
    const auto check = codesign::Verifier::trusted().checkDescriptor(programFd, requirement.text());
    if (!check) return refuse(path + ": " + check.reason);

    const std::string logPath = logPathOf(label);
    // Read as well as written: the launcher copies it aside when it grows too large.
    Fd log(::open(logPath.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!log) return refuse("Cannot open " + logPath + ": " + std::strerror(errno));
    if (auto problem = capLog(log.get(), logPath, options_.logLimit)) log_.error(*problem);
    std::vector<std::string> environment;
    if (!options_.smcSocket.empty()) environment.push_back("CALVANE_SMC_SOCKET=" + options_.smcSocket);
    if (!options_.systemBus.empty()) environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + options_.systemBus);
    // The record is written before the daemon runs: a launcher killed at any moment after
    // leaves it for the next one.
    auto record = [&](const proc::Pidfd& started) {
        if (auto error = records_.save(label, started)) log_.error("Cannot record the daemon of " + label + ": " + *error);
    };
    auto daemon = spawn({programFd, path, service.listener.get(), label, log.get(), std::move(environment), record});
    if (auto* problem = std::get_if<std::string>(&daemon)) return refuse(*problem);
    service.daemon = std::move(std::get<proc::Pidfd>(daemon));
    service.log = std::move(log);
    service.startedAt = DaemonClock::now();
    service.holdUntil.reset();
    log_.log("Started " + label + " (pid " + std::to_string(service.daemon->pid()) + ")");
}

std::string Launcher::logPathOf(const std::string& label) const { return options_.stateDirectory + "/logs/" + label + ".log"; }

void Launcher::capLogs() {
    for (const auto& [label, service] : services_)
        if (service.log)
            if (auto problem = capLog(service.log.get(), logPathOf(label), options_.logLimit)) log_.error(*problem);
    nextLogCheck_ = DaemonClock::now() + options_.logCheckInterval;
}

void Launcher::reap(const std::string& label) {
    const auto found = services_.find(label);
    if (found == services_.end() || !found->second.daemon) return;
    auto& service = found->second;
    // The pidfd turned readable: the daemon has ended.
    const auto info = collect(*service.daemon);
    const bool signaled = info && info->si_code != CLD_EXITED;
    const std::string ended = info ? describeExit(info->si_status, signaled) : "ended";
    const pid_t pid = service.daemon->pid();
    service.daemon.reset();
    service.log.reset();
    records_.remove(label);
    const auto lived = DaemonClock::now() - service.startedAt;
    std::string message = label + " (pid " + std::to_string(pid) + ") " + ended;
    if (lived < options_.instantDeath) {
        service.holdUntil = service.startedAt + options_.throttle;
        message += " at once; the next start waits " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(options_.throttle).count()) + " ms";
    }
    // A daemon that was killed or failed may have left the fans held: it starts again at
    // once (within the throttle), and its start-up gives them back.
    if (!info || signaled || info->si_status != 0) {
        service.restartDue = true;
        message += "; it starts again";
    }
    log_.log(message);
    if (approvedRegistration(registrations_, label)) {
        Registrations next = registrations_;
        for (auto& r : next)
            if (r.label == label && r.enabled) r.lastExit = ended;
        commit(std::move(next));
    }
}

}  // namespace calvane::launcher
