/*
 * Runs the launcher as one poll loop that serves control clients, starts daemons when a connection
 * arrives, and reaps and stops them. start must succeed before run, since it makes the descriptors
 * the loop polls. Bytes from a client become frames, then queued requests; those that need a
 * signature check go to another thread and come back through checked_, whose eventfd wakes the
 * loop. Replies gather in each client's output until the socket takes them. Clients are removed
 * only at the end of a pass, so the indices gathered for poll stay valid while events are handled.
 */
#include "VirtualMac/Launcher/Launcher.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <utility>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Sockets/UnixSocket.hpp"
#include "VirtualMac/Launcher/Folders.hpp"
#include "VirtualMac/Launcher/Sockets.hpp"

namespace calvane::launcher {
namespace {

using LoopClock = std::chrono::steady_clock;

// How long a launcher already serving the folder may take to answer the check at start: one
// whose queue stays full that long is still there.
constexpr auto controlProbeLimit = std::chrono::seconds(2);

std::string loopError(const std::string& what) { return what + ": " + std::strerror(errno); }

Reply refusal(std::string error) { return Reply{false, std::nullopt, "", "", {}, std::move(error)}; }

}  // namespace

Launcher::Launcher(LauncherOptions options)
    : options_(std::move(options)), state_(options_.stateDirectory), records_(options_.stateDirectory + "/running") {
    // A checker given in the options is kept; the default verifies against the trusted key.
    if (!options_.checkSignature)
        options_.checkSignature = [](int fd, const codesign::HashGate& mayHash) {
            return codesign::Verifier::trusted().check(fd, mayHash);
        };
}

Launcher::~Launcher() = default;

// Prepares folders, state, descriptors and sockets in that order, and returns the first error that
// prevents serving. A service whose listener cannot be opened is only logged, so the others still
// work.
std::optional<std::string> Launcher::start() {
    if (::geteuid() != 0) return std::string("calvane-launcher must run as root.");
    if (auto problem = prepareFolder(options_.stateDirectory, 0700)) return problem;
    if (auto problem = prepareFolder(options_.stateDirectory + "/logs", 0700)) return problem;
    if (auto problem = prepareFolder(records_.folder(), 0700)) return problem;
    if (auto problem = prepareFolder(options_.runtimeDirectory, 0755)) return problem;
    const std::string controlPath = controlSocketPath(options_.runtimeDirectory);
    // Must come before the service sockets are removed below, or a second launcher would delete
    // those of the one still running.
    if (sockets::someoneListens(controlPath, LoopClock::now() + controlProbeLimit)) return "Another launcher already serves " + options_.runtimeDirectory + ".";
    // Sockets of an earlier run are stale; the enabled services get fresh ones below.
    std::error_code ignored;
    std::filesystem::remove_all(options_.runtimeDirectory + "/services", ignored);
    if (auto problem = prepareFolder(options_.runtimeDirectory + "/services", 0755)) return problem;

    auto loaded = state_.load();
    if (auto* error = std::get_if<std::string>(&loaded)) return *error;
    auto& state = std::get<StateFile::Loaded>(loaded);
    if (!state.setAside.empty()) log_.error("The state file was unreadable and was set aside as " + state.setAside);
    registrations_ = std::move(state.registrations);

    // A signalfd reports these signals only while they are blocked; unblocked, they would take
    // their usual action and end the process without stopEverything.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    signals_ = Fd(::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!signals_) return loopError("Cannot watch the stop signals");
    // Lets the thread that finishes a check wake the poll in run.
    checked_->wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!checked_->wake) return loopError("Cannot make an eventfd");
    // Writing to a peer that has closed then fails with an error instead of ending the launcher.
    std::signal(SIGPIPE, SIG_IGN);

    auto control = listenAt(controlPath, 0666);
    if (auto* error = std::get_if<std::string>(&control)) return *error;
    control_ = std::move(std::get<Fd>(control));
    // Comes before the first pass of run, so isStopping already holds back a new daemon for each
    // of these labels.
    stopEarlierDaemons();
    for (const auto& registration : registrations_)
        if (registration.enabled)
            if (auto problem = openListener(registration.label)) log_.error(*problem);
    log_.log("Serving " + controlPath);
    return std::nullopt;
}

// Each pass starts the daemons that are due, builds the poll list afresh from the current state,
// waits for an event or the nearest deadline, and then handles events before deadlines. Nothing
// about the poll list is carried over to the next pass.
void Launcher::run() {
    for (;;) {
        const auto now = LoopClock::now();
        // These restarts wait for no connection: a daemon that failed is started again by itself
        // once its hold is over.
        for (auto& [label, service] : services_)
            if (service.restartDue && !service.daemon && !isStopping(label) && (!service.holdUntil || *service.holdUntil <= now))
                activate(label);

        std::vector<pollfd> fds;
        enum class Kind { signals, control, checked, client, listener, daemon, stopping };
        // Runs parallel to `fds`: entry i says what descriptor i belongs to. Services are noted by
        // label, not by reference, because handling one event can remove a service that a later
        // event names; activate and reap look the label up again.
        std::vector<std::pair<Kind, std::size_t>> what;
        std::vector<std::string> labels;
        auto add = [&](int fd, short events, Kind kind, std::size_t index) {
            fds.push_back({fd, events, 0});
            what.emplace_back(kind, index);
        };
        add(signals_.get(), POLLIN, Kind::signals, 0);
        add(control_.get(), POLLIN, Kind::control, 0);
        add(checked_->wake.get(), POLLIN, Kind::checked, 0);
        std::optional<LoopClock::time_point> wake;
        auto wakeAt = [&](LoopClock::time_point t) { wake = wake ? std::min(*wake, t) : t; };
        for (std::size_t i = 0; i < clients_.size(); ++i) {
            const auto& c = *clients_[i];
            // A client's next request is read only once the ones it sent are answered.
            const bool reading = !c.closing && !c.checking && c.requests.empty();
            add(c.socket.get(), short((reading ? POLLIN : 0) | (c.output.empty() ? 0 : POLLOUT)), Kind::client, i);
            // A client whose request is being checked sets no deadline, as it is waiting for the
            // launcher.
            if (!c.checking) wakeAt(c.frameDeadline.value_or(c.lastActivity + idleLimit));
        }
        for (auto& [label, service] : services_) {
            labels.push_back(label);
            if (service.log) wakeAt(nextLogCheck_);
            if (service.daemon) {
                add(service.daemon->fd(), POLLIN, Kind::daemon, labels.size() - 1);
            } else if (isStopping(label)) {
                // Connections wait in the backlog until the earlier daemon has ended.
            } else if (service.holdUntil && *service.holdUntil > now) {
                // The listener is left out of the poll during the hold. A waiting connection would
                // otherwise make poll return at once and start the daemon too early.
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
        // The cast drops the fraction of a millisecond, so one is added: with 2.7 ms left the
        // timeout is 3, not 2, and the loop does not wake just short of the deadline. A deadline
        // already past gives 0.
        if (wake) timeout = int(std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(*wake - now).count() + 1));
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        // An interrupted poll is no failure: no events are handled, but the deadlines below are
        // still looked at.
        if (ready < 0 && errno != EINTR) {
            log_.fault(loopError("poll failed"));
            break;
        }

        // Only noted here, so the events of this pass are still handled before the loop ends.
        bool stop = false;
        std::vector<std::size_t> ended;
        for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            if (!fds[i].revents) continue;
            const auto [kind, index] = what[i];
            switch (kind) {
            case Kind::signals: stop = true; break;
            case Kind::control: acceptClient(); break;
            case Kind::checked: takeChecked(); break;
            case Kind::client:
                // A failed read closes the socket but leaves the client in place, and writeClient
                // then does nothing.
                if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) readClient(*clients_[index]);
                if (fds[i].revents & POLLOUT) writeClient(*clients_[index]);
                break;
            case Kind::listener: activate(labels[index]); break;
            case Kind::daemon: reap(labels[index]); break;
            case Kind::stopping: ended.push_back(index); break;
            }
        }
        // Highest index first, because reapStopped erases from the vector: with 1 and 3 ended,
        // erasing 1 first would move 3 to 2. Entries added during this pass went to the end and
        // shift nothing.
        for (auto it = ended.rbegin(); it != ended.rend(); ++it) reapStopped(*it);
        killOverdue();
        const auto after = LoopClock::now();
        if (after >= nextLogCheck_) capLogs();
        // A client whose request is being checked waits for its answer; any other is closed
        // when its begun request is overdue or it has sent nothing for the idle limit.
        std::erase_if(clients_, [&](const std::unique_ptr<Client>& c) {
            return !c->socket || (c->closing && c->output.empty()) ||
                   (!c->checking && after >= c->frameDeadline.value_or(c->lastActivity + idleLimit));
        });
        if (stop) break;
    }
    // Reached after a stop signal and after a failed poll alike.
    stopEverything();
}

// Accepts until accept4 has nothing more to give. A connection turned away is closed as its Fd
// leaves scope at `continue`.
void Launcher::acceptClient() {
    for (;;) {
        Fd socket(::accept4(control_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!socket) return;
        auto caller = callerOf(socket.get());
        if (!caller) continue;  // closed at once
        auto client = std::make_unique<Client>();
        if (caller->uid == 0) {
            // Root's clients are counted apart from the users' slots, so ordinary users cannot
            // take up root's places.
            const auto root = std::count_if(clients_.begin(), clients_.end(),
                                            [](const std::unique_ptr<Client>& c) { return c->caller->uid == 0; });
            if (std::size_t(root) >= maximumRootClients) continue;
        } else {
            client->slot = slots_->take(caller->uid);
            if (!client->slot) continue;  // this user holds its share, or the others hold all
        }
        // A finished check finds its client by this number, since the client may be gone or have
        // moved within clients_ by then.
        client->id = nextClient_++;
        client->socket = std::move(socket);
        // Shared because a check on another thread may outlast the client.
        client->caller = std::make_shared<const Caller>(std::move(*caller));
        client->lastActivity = LoopClock::now();
        clients_.push_back(std::move(client));
    }
}

// Reads once for each event; whatever is left in the socket makes the next poll return again. A
// closed or failed connection resets the socket, and run removes the client at the end of the
// pass.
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
    // Frames completed before the oversized one are still queued; serve answers them first and
    // refuses afterwards.
    client.tooLarge = client.reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), frames) !=
                      xpc::FrameReader::Status::ok;
    // A frame that was completed starts the next one's time afresh; more bytes of the same
    // frame do not.
    if (!frames.empty()) client.frameDeadline.reset();
    for (auto& payload : frames) client.requests.push_back(std::move(payload));
    serve(client);
}

bool Launcher::needsCheck(const std::string& command) {
    return command == "register" || command == "status" || command == "unregister" || command == "awaitApproval";
}

// Answers the queued requests in the order they came, stopping at the first that needs a check.
// takeChecked calls it again after that answer, so replies never overtake one another.
void Launcher::serve(Client& client) {
    auto answer = [&](const Reply& reply) {
        if (const auto frame = xpc::encodeFrame(encodeReply(reply))) client.output += *frame;
    };
    while (!client.checking && !client.requests.empty()) {
        const std::string payload = std::move(client.requests.front());
        client.requests.pop_front();
        std::string problem;
        auto request = decodeRequest(payload, problem);
        if (!request) {
            answer(refusal(problem));
        } else if (!needsCheck(request->command)) {
            answer(handle(*request, *client.caller));
        } else {
            // Set before the work is handed over; it ends this loop and keeps run from reading
            // more from the client.
            client.checking = true;
            // The task holds its own copies and the client's number, never a reference to the
            // client, which may be erased while the check runs.
            lanes_.post(client.caller->uid, [queue = checked_, id = client.id, request = std::move(*request),
                                             caller = client.caller, check = options_.checkSignature]() mutable {
                // Resolved in a statement of its own, before `request` is moved into the queue and
                // its plist with it.
                auto resolved = resolve(request.plist, *caller, request.command == "register", check);
                queue->add({id, std::move(request), std::move(resolved)});
            });
        }
    }
    // Only with nothing left to answer does the refusal go out, which makes it the last reply; run
    // drops the client once that output is sent.
    if (!client.checking && client.requests.empty()) {
        if (client.tooLarge && !client.closing) {
            answer(refusal("The request is too large."));
            client.closing = true;
        }
        // The deadline is set once, when a partial frame is first seen, and later bytes do not
        // extend it. A client that sends its frame byte by byte still has to finish within
        // partialFrameLimit.
        if (!client.reader.hasPartialFrame()) client.frameDeadline.reset();
        else if (!client.frameDeadline) client.frameDeadline = LoopClock::now() + options_.partialFrameLimit;
    }
    writeClient(client);
}

// Called from the checking thread. The result is in the list before the eventfd is written, so the
// loop finds it when it wakes.
void Launcher::CheckedQueue::add(Checked checked) {
    std::lock_guard guard(mutex);
    done.push_back(std::move(checked));
    const std::uint64_t one = 1;
    (void)!::write(wake.get(), &one, sizeof(one));
}

std::vector<Launcher::Checked> Launcher::CheckedQueue::take() {
    // The counter is cleared before the list is taken. A result added in between costs at most one
    // empty wake-up; in the other order its wake-up could be swallowed and the result left lying.
    std::uint64_t count = 0;
    (void)!::read(wake.get(), &count, sizeof(count));
    std::lock_guard guard(mutex);
    return std::exchange(done, {});
}

// Applies finished checks on the loop's thread, where clients and their replies are handled.
void Launcher::takeChecked() {
    for (auto& checked : checked_->take()) {
        const auto found = std::find_if(clients_.begin(), clients_.end(),
                                        [&](const std::unique_ptr<Client>& c) { return c->id == checked.client; });
        if (found == clients_.end()) continue;  // it went meanwhile
        Client& client = **found;
        const Reply reply = handleChecked(checked.request, *client.caller, checked.resolved);
        if (const auto frame = xpc::encodeFrame(encodeReply(reply))) client.output += *frame;
        client.checking = false;
        client.lastActivity = LoopClock::now();
        // The frame begun meanwhile had no reader: its time starts now.
        client.frameDeadline.reset();
        // Goes on with the requests queued behind the checked one. This may close the socket but
        // does not erase the client, so the reference holds.
        serve(client);
    }
}

void Launcher::writeClient(Client& client) {
    while (client.socket && !client.output.empty()) {
        const ssize_t n = ::send(client.socket.get(), client.output.data(), client.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        // The socket is full: the rest stays in `output`, and run asks for POLLOUT while there is
        // any.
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
    // The checks under way end first (they answer nobody now); then stop what this launcher
    // started and leave no socket behind.
    lanes_.drain();
    // Each daemon gets SIGTERM before the first wait below, so they end side by side: three slow
    // daemons take about one stopLimit together, not three.
    for (auto& [label, service] : services_)
        if (service.daemon) {
            service.daemon->sendSignal(SIGTERM);
            stopping_.push_back({label, std::move(*service.daemon), LoopClock::now() + options_.stopLimit});
        }
    for (auto& s : stopping_) {
        // A daemon already past its time gets a wait of zero, not a negative one.
        const auto left = std::max(LoopClock::duration::zero(), s.killAt - LoopClock::now());
        if (s.killed || !s.daemon.waitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(left))) {
            s.daemon.sendSignal(SIGKILL);
            s.daemon.waitForExit(options_.stopLimit);
        }
        // Reaps a daemon that is this launcher's child; for one left by an earlier launcher the
        // call fails and changes nothing.
        siginfo_t info{};
        ::waitid(P_PIDFD, static_cast<id_t>(s.daemon.fd()), &info, WEXITED | WNOHANG);
        // A daemon that outlived even SIGKILL keeps its record, so the next launcher finds it
        // through stillRunning.
        if (!s.daemon.isAlive()) records_.remove(s.label);
    }
    // The services are still listed here, as the loop above moved out only their daemons.
    for (const auto& [label, service] : services_) ::unlink(serviceSocketPath(options_.runtimeDirectory, label).c_str());
    ::unlink(controlSocketPath(options_.runtimeDirectory).c_str());
    log_.log("Stopped");
}

}  // namespace calvane::launcher
