#include "VirtualMac/Launcher/Launcher.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Bundles/PropertyList.hpp"
#include "Platform/CodeSigning/CodeSigning.hpp"
#include "VirtualMac/Launcher/Paths.hpp"
#include "VirtualMac/Launcher/Rules.hpp"
#include "VirtualMac/Launcher/Spawn.hpp"

namespace calvane::launcher {
namespace {

using Clock = std::chrono::steady_clock;

std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

Reply failure(std::string error) { return Reply{false, std::nullopt, "", {}, std::move(error)}; }
Reply success(ServiceState state, std::string label = "") { return Reply{true, state, std::move(label), {}, ""}; }

// Makes `folder` (and its parents) with `mode` where missing, then insists that it is a
// root-owned folder that nobody else may write to.
std::optional<std::string> prepareFolder(const std::string& folder, mode_t mode) {
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error) return "Cannot create " + folder + ": " + error.message();
        ::chmod(folder.c_str(), mode);
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return systemError("Cannot read " + folder);
    if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
        return folder + " must be a folder owned by root and writable by nobody else.";
    return std::nullopt;
}

std::variant<Fd, std::string> listenAt(const std::string& path, mode_t mode) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return "The socket path is too long: " + path;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) return systemError("Cannot make a socket");
    ::unlink(path.c_str());
    if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        return systemError("Cannot bind " + path);
    if (::chmod(path.c_str(), mode) != 0 || ::listen(s.get(), 64) != 0) return systemError("Cannot listen at " + path);
    return s;
}

bool someoneListens(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return s && ::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

}  // namespace

std::string describeExit(int code, bool signaled) {
    return signaled ? "killed by signal " + std::to_string(code) : "exited with status " + std::to_string(code);
}

Launcher::Launcher(LauncherOptions options) : options_(std::move(options)), state_(options_.stateDirectory) {}

Launcher::~Launcher() = default;

std::optional<std::string> Launcher::start() {
    if (::geteuid() != 0) return std::string("calvane-launcher must run as root.");
    if (auto problem = prepareFolder(options_.stateDirectory, 0700)) return problem;
    if (auto problem = prepareFolder(options_.stateDirectory + "/logs", 0700)) return problem;
    if (auto problem = prepareFolder(options_.runtimeDirectory, 0755)) return problem;
    const std::string controlPath = controlSocketPath(options_.runtimeDirectory);
    if (someoneListens(controlPath)) return "Another launcher already serves " + options_.runtimeDirectory + ".";
    // Sockets of an earlier run are stale; the enabled services get fresh ones below.
    std::error_code ignored;
    std::filesystem::remove_all(options_.runtimeDirectory + "/services", ignored);
    if (auto problem = prepareFolder(options_.runtimeDirectory + "/services", 0755)) return problem;

    auto loaded = state_.load();
    if (auto* error = std::get_if<std::string>(&loaded)) return *error;
    auto& state = std::get<StateFile::Loaded>(loaded);
    if (!state.setAside.empty()) log_.error("The state file was unreadable and was set aside as " + state.setAside);
    registrations_ = std::move(state.registrations);

    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    signals_ = Fd(::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals_) return systemError("Cannot watch the stop signals");
    std::signal(SIGPIPE, SIG_IGN);

    auto control = listenAt(controlPath, 0666);
    if (auto* error = std::get_if<std::string>(&control)) return *error;
    control_ = std::move(std::get<Fd>(control));
    for (const auto& [label, registration] : registrations_)
        if (registration.enabled)
            if (auto problem = openListener(label)) log_.error(*problem);
    log_.log("Serving " + controlPath);
    return std::nullopt;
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
        stopping_.push_back({std::move(*it->second.daemon), Clock::now() + stopLimit});
    }
    ::unlink(serviceSocketPath(options_.runtimeDirectory, label).c_str());
    services_.erase(it);
}

std::optional<std::string> Launcher::commit(Registrations next) {
    if (auto error = state_.save(next)) {
        log_.error("Cannot save the state: " + *error);
        return "The launcher cannot save its state: " + *error;
    }
    registrations_ = std::move(next);
    return std::nullopt;
}

void Launcher::run() {
    for (;;) {
        const auto now = Clock::now();
        std::vector<pollfd> fds;
        enum class Kind { signals, control, client, listener, daemon, stopping };
        std::vector<std::pair<Kind, std::size_t>> what;
        std::vector<std::string> labels;
        auto add = [&](int fd, short events, Kind kind, std::size_t index) {
            fds.push_back({fd, events, 0});
            what.emplace_back(kind, index);
        };
        add(signals_.get(), POLLIN, Kind::signals, 0);
        add(control_.get(), POLLIN, Kind::control, 0);
        std::optional<Clock::time_point> wake;
        auto wakeAt = [&](Clock::time_point t) { wake = wake ? std::min(*wake, t) : t; };
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            const auto& c = *clients_[i];
            add(c.socket.get(), short((c.closing ? 0 : POLLIN) | (c.output.empty() ? 0 : POLLOUT)), Kind::client, i);
            wakeAt(c.lastActivity + idleLimit);
        }
        for (auto& [label, service] : services_) {
            labels.push_back(label);
            if (service.daemon) {
                add(service.daemon->fd(), POLLIN, Kind::daemon, labels.size() - 1);
            } else if (service.holdUntil && *service.holdUntil > now) {
                wakeAt(*service.holdUntil);
            } else {
                add(service.listener.get(), POLLIN, Kind::listener, labels.size() - 1);
            }
        }
        for (std::size_t i = 0; i < stopping_.size(); ++i) {
            add(stopping_[i].daemon.fd(), POLLIN, Kind::stopping, i);
            if (!stopping_[i].killed) wakeAt(stopping_[i].killAt);
        }

        int timeout = -1;
        if (wake) timeout = int(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(*wake - now).count() + 1));
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) {
            log_.fault(systemError("poll failed"));
            break;
        }

        bool stop = false;
        std::vector<std::size_t> reaped;
        for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            const auto [kind, index] = what[i];
            switch (kind) {
            case Kind::signals: stop = true; break;
            case Kind::control: acceptClient(); break;
            case Kind::client:
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readClient(*clients_[index]);
                if (fds[i].revents & POLLOUT) writeClient(*clients_[index]);
                break;
            case Kind::listener: activate(labels[index]); break;
            case Kind::daemon: reap(labels[index]); break;
            case Kind::stopping: reaped.push_back(index); break;
            }
        }
        for (auto it = reaped.rbegin(); it != reaped.rend(); ++it) {
            siginfo_t info{};
            ::waitid(P_PIDFD, static_cast<id_t>(stopping_[*it].daemon.fd()), &info, WEXITED | WNOHANG);
            stopping_.erase(stopping_.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        const auto after = Clock::now();
        for (auto& s : stopping_)
            if (!s.killed && s.killAt <= after) {
                log_.error("pid " + std::to_string(s.daemon.pid()) + " ignored SIGTERM; killing it");
                s.daemon.sendSignal(SIGKILL);
                s.killed = true;
            }
        std::erase_if(clients_, [&](const std::unique_ptr<Client>& c) {
            return !c->socket || (c->closing && c->output.empty()) || after - c->lastActivity >= idleLimit;
        });
        if (stop) break;
    }

    // Stop what this launcher started and leave no socket behind.
    for (auto& [label, service] : services_)
        if (service.daemon) {
            service.daemon->sendSignal(SIGTERM);
            stopping_.push_back({std::move(*service.daemon), Clock::now() + stopLimit});
        }
    for (auto& s : stopping_) {
        const auto left = std::max(Clock::duration::zero(), s.killAt - Clock::now());
        if (s.killed || !s.daemon.waitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(left)))
            s.daemon.sendSignal(SIGKILL);
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(s.daemon.fd()), &info, WEXITED);
    }
    for (const auto& [label, service] : services_) ::unlink(serviceSocketPath(options_.runtimeDirectory, label).c_str());
    ::unlink(controlSocketPath(options_.runtimeDirectory).c_str());
    log_.log("Stopped");
}

void Launcher::acceptClient() {
    for (;;) {
        Fd socket(::accept4(control_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket) return;
        auto caller = callerOf(socket.get());
        if (!caller || clients_.size() >= maximumClients) continue;  // closed at once
        auto client = std::make_unique<Client>();
        client->socket = std::move(socket);
        client->caller = std::move(*caller);
        client->lastActivity = Clock::now();
        clients_.push_back(std::move(client));
    }
}

void Launcher::readClient(Client& client) {
    char buffer[16384];
    const ssize_t n = ::recv(client.socket.get(), buffer, sizeof(buffer), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        client.socket.reset();
        return;
    }
    client.lastActivity = Clock::now();
    std::vector<std::string> frames;
    const auto status = client.reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), frames);
    for (const auto& payload : frames) {
        std::string problem;
        const auto request = decodeRequest(payload, problem);
        const Reply reply = request ? handle(*request, client.caller) : failure(problem);
        if (const auto frame = xpc::encodeFrame(encodeReply(reply))) client.output += *frame;
    }
    if (status != xpc::FrameReader::Status::ok) {
        if (const auto frame = xpc::encodeFrame(encodeReply(failure("The request is too large.")))) client.output += *frame;
        client.closing = true;
    }
    writeClient(client);
}

void Launcher::writeClient(Client& client) {
    while (client.socket && !client.output.empty()) {
        const ssize_t n = ::send(client.socket.get(), client.output.data(), client.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;
        if (n <= 0) {
            client.socket.reset();
            return;
        }
        client.output.erase(0, static_cast<std::size_t>(n));
    }
    // A client that sends requests but never reads its replies is dropped.
    if (client.output.size() > 4 * xpc::maximumFramePayload) client.socket.reset();
}

Reply Launcher::handle(const Request& request, const Caller& caller) {
    if (request.command == "register") return handleRegister(request, caller);
    if (request.command == "approve") return handleApprove(request, caller);
    if (request.command == "list") return handleList();
    if (request.command != "status" && request.command != "unregister" && request.command != "awaitApproval")
        return failure("Unknown command \"" + request.command + "\".");

    auto resolved = resolve(request.plist, caller, false);
    if (auto* problem = std::get_if<std::string>(&resolved)) {
        if (request.command == "status") return success(ServiceState::notFound);
        return failure(*problem);
    }
    const auto& r = std::get<Resolved>(resolved);
    const auto it = registrations_.find(r.definition.label);
    const bool ours = it != registrations_.end() && it->second.bundle == r.bundle;
    const ServiceState state = !ours ? ServiceState::notRegistered
                               : it->second.enabled ? ServiceState::enabled
                                                    : ServiceState::requiresApproval;
    if (request.command == "status") return success(state, r.definition.label);
    if (!ours) return failure(r.definition.label + " is not registered by this app.");

    Registrations next = registrations_;
    if (request.command == "awaitApproval") {
        if (state != ServiceState::requiresApproval) return success(state, r.definition.label);
        next[r.definition.label].approvalAwaited = true;
        if (auto error = commit(std::move(next))) return failure(*error);
        log_.log(r.definition.label + " awaits approval: calvane-launcher approve " + r.definition.label);
        return success(state, r.definition.label);
    }
    next.erase(r.definition.label);
    if (auto error = commit(std::move(next))) return failure(*error);
    stopService(r.definition.label);
    log_.log("Unregistered " + r.definition.label);
    return success(ServiceState::notRegistered, r.definition.label);
}

std::variant<Launcher::Resolved, std::string> Launcher::resolve(const std::string& plist, const Caller& caller,
                                                                bool signedCaller) const {
    if (!isPlainPlistName(plist)) return "\"" + plist + "\" is not a property list's file name.";
    auto program = callerProgram(caller);
    if (auto* problem = std::get_if<std::string>(&program)) return *problem;
    auto& exe = std::get<CallerProgram>(program);
    const auto bundle = Bundle::containing(exe.path);
    if (!bundle) return "The caller " + exe.path + " does not run from an app bundle (X.app/Contents/MacOS).";
    Resolved resolved{bundle->bundlePath(), plist, {}, ""};
    if (signedCaller) {
        const auto signature = codesign::Verifier::trusted().check(exe.file.get());
        if (const auto* problem = std::get_if<codesign::SignatureProblem>(&signature))
            return "The calling app is not validly signed: " + std::string(codesign::describe(*problem));
        resolved.team = std::get<codesign::SigningIdentity>(signature).team;
    }

    const auto bundleComponents = splitAbsolutePath(resolved.bundle);
    if (!bundleComponents) return resolved.bundle + " is not a plain absolute path.";
    Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto bundleDir = openBelow(root.get(), "", *bundleComponents, Trust::unchecked, true);
    if (auto* problem = std::get_if<std::string>(&bundleDir)) return *problem;
    const int bundleFd = std::get<Fd>(bundleDir).get();
    auto plistFile = openBelow(bundleFd, resolved.bundle, {"Contents", "Library", "LaunchDaemons", plist}, Trust::unchecked);
    if (auto* problem = std::get_if<std::string>(&plistFile)) return *problem;
    const auto text = readAll(std::get<Fd>(plistFile).get(), maximumPlistBytes);
    if (!text) return "Cannot read the property list " + plist + ".";
    const auto root_ = plist::parse(*text);
    auto definition = readDaemonDefinition(root_.get());
    if (auto* problem = std::get_if<std::string>(&definition)) return *problem;
    resolved.definition = std::move(std::get<DaemonDefinition>(definition));
    auto daemon = openBelow(bundleFd, resolved.bundle, resolved.definition.program, Trust::unchecked);
    if (auto* problem = std::get_if<std::string>(&daemon)) return "BundleProgram: " + *problem;
    if (!caller.pidfd || !caller.pidfd->isAlive()) return std::string("The calling process is gone.");
    return resolved;
}

Reply Launcher::handleRegister(const Request& request, const Caller& caller) {
    auto resolved = resolve(request.plist, caller, true);
    if (auto* problem = std::get_if<std::string>(&resolved)) {
        log_.error("Refused to register " + request.plist + ": " + *problem);
        return failure(*problem);
    }
    auto& r = std::get<Resolved>(resolved);
    const std::string label = r.definition.label;
    Registration registration{label, r.bundle, r.plist, r.definition.program, r.team, caller.uid, false, false, ""};
    const auto it = registrations_.find(label);
    if (it != registrations_.end()) {
        const auto& old = it->second;
        if (old.bundle == registration.bundle && old.plist == registration.plist && old.program == registration.program &&
            old.team == registration.team)
            return success(old.enabled ? ServiceState::enabled : ServiceState::requiresApproval, label);
    }
    Registrations next = registrations_;
    next[label] = registration;
    if (auto error = commit(std::move(next))) return failure(*error);
    // A registration that changed needs a new approval; its daemon and socket go.
    stopService(label);
    log_.log("Registered " + label + " from " + r.bundle + "; it waits for approval: calvane-launcher approve " + label);
    return success(ServiceState::requiresApproval, label);
}

Reply Launcher::handleApprove(const Request& request, const Caller& caller) {
    if (caller.uid != 0) {
        log_.error("Refused approval of " + request.label + " asked by uid " + std::to_string(caller.uid));
        return failure("Only root may approve services.");
    }
    const auto it = registrations_.find(request.label);
    if (it == registrations_.end()) return failure("No service \"" + request.label + "\" is registered.");
    if (it->second.enabled) return success(ServiceState::enabled, request.label);
    Registrations next = registrations_;
    next[request.label].enabled = true;
    next[request.label].approvalAwaited = false;
    if (auto error = commit(std::move(next))) return failure(*error);
    if (auto problem = openListener(request.label)) {
        log_.error(*problem);
        return failure(*problem);
    }
    log_.log("Approved " + request.label);
    return success(ServiceState::enabled, request.label);
}

Reply Launcher::handleList() const {
    Reply reply{true, std::nullopt, "", {}, ""};
    for (const auto& [label, r] : registrations_) {
        ServiceSummary s{label, r.enabled ? ServiceState::enabled : ServiceState::requiresApproval, r.bundle,
                         r.approvalAwaited, std::nullopt, r.lastExit};
        if (const auto it = services_.find(label); it != services_.end() && it->second.daemon)
            s.runningPid = it->second.daemon->pid();
        reply.services.push_back(std::move(s));
    }
    return reply;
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
    const auto registered = registrations_.find(label);
    if (found == services_.end() || registered == registrations_.end()) return;
    auto& service = found->second;
    const auto& registration = registered->second;
    const std::string path = registration.programPath();
    auto refuse = [&](const std::string& reason) {
        log_.error("Not starting " + label + ": " + reason);
        closePending(service);
    };
    auto program = openTrusted(path);
    if (auto* problem = std::get_if<std::string>(&program)) return refuse(*problem);
    const int programFd = std::get<Fd>(program).get();
    const codesign::Requirement requirement({label, registration.team});
    const auto check = codesign::Verifier::trusted().checkDescriptor(programFd, requirement.text());
    if (!check) return refuse(path + ": " + check.reason);

    const std::string logPath = options_.stateDirectory + "/logs/" + label + ".log";
    Fd log(::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!log) return refuse(systemError("Cannot open " + logPath));
    std::vector<std::string> environment;
    if (!options_.smcSocket.empty()) environment.push_back("CALVANE_SMC_SOCKET=" + options_.smcSocket);
    if (!options_.systemBus.empty()) environment.push_back("DBUS_SYSTEM_BUS_ADDRESS=" + options_.systemBus);
    auto daemon = spawn({programFd, path, service.listener.get(), label, log.get(), std::move(environment)});
    if (auto* problem = std::get_if<std::string>(&daemon)) return refuse(*problem);
    service.daemon = std::move(std::get<proc::Pidfd>(daemon));
    service.startedAt = Clock::now();
    service.holdUntil.reset();
    log_.log("Started " + label + " (pid " + std::to_string(service.daemon->pid()) + ")");
}

void Launcher::reap(const std::string& label) {
    const auto found = services_.find(label);
    if (found == services_.end() || !found->second.daemon) return;
    auto& service = found->second;
    // The pidfd turned readable: the daemon has ended.
    siginfo_t info{};
    const bool known = ::waitid(P_PIDFD, static_cast<id_t>(service.daemon->fd()), &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0;
    const std::string ended = known ? describeExit(info.si_status, info.si_code != CLD_EXITED) : "ended";
    const pid_t pid = service.daemon->pid();
    service.daemon.reset();
    const auto lived = Clock::now() - service.startedAt;
    std::string message = label + " (pid " + std::to_string(pid) + ") " + ended;
    if (lived < options_.instantDeath) {
        service.holdUntil = service.startedAt + options_.throttle;
        message += " at once; the next start waits " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(options_.throttle).count()) + " ms";
    }
    log_.log(message);
    if (registrations_.count(label)) {
        Registrations next = registrations_;
        next[label].lastExit = ended;
        commit(std::move(next));
    }
}

}  // namespace calvane::launcher
