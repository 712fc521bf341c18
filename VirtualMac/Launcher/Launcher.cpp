#include "VirtualMac/Launcher/Launcher.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "VirtualMac/Launcher/Folders.hpp"
#include "VirtualMac/Launcher/Sockets.hpp"

namespace calvane::launcher {
namespace {

using LoopClock = std::chrono::steady_clock;

std::string loopError(const std::string& what) { return what + ": " + std::strerror(errno); }

Reply refusal(std::string error) { return Reply{false, std::nullopt, "", "", {}, std::move(error)}; }

}  // namespace

Launcher::Launcher(LauncherOptions options)
    : options_(std::move(options)), state_(options_.stateDirectory), records_(options_.stateDirectory + "/running") {}

Launcher::~Launcher() = default;

std::optional<std::string> Launcher::start() {
    if (::geteuid() != 0) return std::string("calvane-launcher must run as root.");
    if (auto problem = prepareFolder(options_.stateDirectory, 0700)) return problem;
    if (auto problem = prepareFolder(options_.stateDirectory + "/logs", 0700)) return problem;
    if (auto problem = prepareFolder(records_.folder(), 0700)) return problem;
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
    if (!signals_) return loopError("Cannot watch the stop signals");
    std::signal(SIGPIPE, SIG_IGN);

    auto control = listenAt(controlPath, 0666);
    if (auto* error = std::get_if<std::string>(&control)) return *error;
    control_ = std::move(std::get<Fd>(control));
    stopEarlierDaemons();
    for (const auto& registration : registrations_)
        if (registration.enabled)
            if (auto problem = openListener(registration.label)) log_.error(*problem);
    log_.log("Serving " + controlPath);
    return std::nullopt;
}

void Launcher::run() {
    for (;;) {
        const auto now = LoopClock::now();
        for (auto& [label, service] : services_)
            if (service.restartDue && !service.daemon && !isStopping(label) && (!service.holdUntil || *service.holdUntil <= now))
                activate(label);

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
        std::optional<LoopClock::time_point> wake;
        auto wakeAt = [&](LoopClock::time_point t) { wake = wake ? std::min(*wake, t) : t; };
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            const auto& c = *clients_[i];
            add(c.socket.get(), short((c.closing ? 0 : POLLIN) | (c.output.empty() ? 0 : POLLOUT)), Kind::client, i);
            wakeAt(c.lastActivity + idleLimit);
        }
        for (auto& [label, service] : services_) {
            labels.push_back(label);
            if (service.daemon) {
                add(service.daemon->fd(), POLLIN, Kind::daemon, labels.size() - 1);
            } else if (isStopping(label)) {
                // Connections wait in the backlog until the earlier daemon has ended.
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
            log_.fault(loopError("poll failed"));
            break;
        }

        bool stop = false;
        std::vector<std::size_t> ended;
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
            case Kind::stopping: ended.push_back(index); break;
            }
        }
        for (auto it = ended.rbegin(); it != ended.rend(); ++it) reapStopped(*it);
        killOverdue();
        const auto after = LoopClock::now();
        std::erase_if(clients_, [&](const std::unique_ptr<Client>& c) {
            return !c->socket || (c->closing && c->output.empty()) || after - c->lastActivity >= idleLimit;
        });
        if (stop) break;
    }
    stopEverything();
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
        client->lastActivity = LoopClock::now();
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
    client.lastActivity = LoopClock::now();
    std::vector<std::string> frames;
    const auto status = client.reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), frames);
    for (const auto& payload : frames) {
        std::string problem;
        const auto request = decodeRequest(payload, problem);
        const Reply reply = request ? handle(*request, client.caller) : refusal(problem);
        if (const auto frame = xpc::encodeFrame(encodeReply(reply))) client.output += *frame;
    }
    if (status != xpc::FrameReader::Status::ok) {
        if (const auto frame = xpc::encodeFrame(encodeReply(refusal("The request is too large.")))) client.output += *frame;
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

void Launcher::stopEverything() {
    // Stop what this launcher started and leave no socket behind.
    for (auto& [label, service] : services_)
        if (service.daemon) {
            service.daemon->sendSignal(SIGTERM);
            stopping_.push_back({label, std::move(*service.daemon), LoopClock::now() + stopLimit});
        }
    for (auto& s : stopping_) {
        const auto left = std::max(LoopClock::duration::zero(), s.killAt - LoopClock::now());
        if (s.killed || !s.daemon.waitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
            s.daemon.sendSignal(SIGKILL);
            s.daemon.waitForExit(stopLimit);
        }
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(s.daemon.fd()), &info, WEXITED | WNOHANG);
        if (!s.daemon.isAlive()) records_.remove(s.label);
    }
    for (const auto& [label, service] : services_) ::unlink(serviceSocketPath(options_.runtimeDirectory, label).c_str());
    ::unlink(controlSocketPath(options_.runtimeDirectory).c_str());
    log_.log("Stopped");
}

}  // namespace calvane::launcher
