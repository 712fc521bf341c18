/*
 * Runs a connection, calling or serving, on a thread of its own that polls the socket together
 * with an eventfd. Other threads append frames to out_ and record calls in pending_ under mutex_,
 * then wake that thread, which writes the output and hands each incoming frame to the handler for
 * its role. A serving side greets first and checks its peer before each frame; a calling side
 * holds its output back until the greeting has come and been verified. Endings lead to finish,
 * which takes effect once, while streamEnded lets an established Mach service connection reconnect
 * after a hang-up. Reply and error handlers run with mutex_ released, so they may call back in.
 */
#include "Platform/XPC/SocketConnection.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/XPC/Limits.hpp"

namespace calvane::xpc {

namespace {

const Logger& connectionLog() {
    static const Logger logger("app.calvane.xpc", "connection");
    return logger;
}

Error invalid(std::string description) { return envelope::cocoaError(connectionInvalid, std::move(description)); }

// Runs the reply of one served call at most once; a call whose reply is dropped unanswered
// is answered with an error, so its caller never waits for nothing.
class ReplyOnce {
public:
    ReplyOnce(std::weak_ptr<SocketConnection> connection, std::uint64_t id) : connection_(std::move(connection)), id_(id) {}
    ~ReplyOnce() {
        // Runs when the last copy of the reply closure goes. If exchange returns true, a reply was
        // already given and there is nothing left to do.
        if (!done_.exchange(true))
            if (auto connection = connection_.lock()) connection->queueError(id_, invalid("The service did not reply."));
    }
    void reply(const envelope::Bytes& data) {
        // A second reply is ignored; letting it through would send two answers for one id and
        // lower callsInFlight_ twice.
        if (done_.exchange(true)) return;
        if (auto connection = connection_.lock()) connection->queueReply(id_, data);
    }

private:
    // Weak, so an exported object that keeps a reply for a long time does not keep the connection
    // alive with it.
    std::weak_ptr<SocketConnection> connection_;
    std::uint64_t id_;
    std::atomic<bool> done_{false};
};

// Turns interface calls into envelopes and sends them, waiting for the answer when limit_ is set
// and returning at once otherwise. It holds the connection strongly, so the connection lives at
// least as long as its proxies.
class Proxy final : public CalvaneFanControlHelper {
public:
    Proxy(std::shared_ptr<SocketConnection> connection, std::optional<double> limit, ErrorHandler onError)
        : connection_(std::move(connection)), limit_(limit), onError_(std::move(onError)) {}

    void statusWithReply(Reply reply) override { call({0, std::string(statusSelector), {}, 0}, std::move(reply)); }
    void apply(FanControlWire::Bytes request, Reply reply) override {
        call({0, std::string(applySelector), std::move(request), 0}, std::move(reply));
    }
    void heartbeat(uint64_t session, Reply reply) override { call({0, std::string(heartbeatSelector), {}, session}, std::move(reply)); }

private:
    void call(envelope::Call call, Reply reply) {
        // Copied rather than moved, because one proxy can make many calls and each needs the
        // handler.
        ErrorHandler onError = onError_ ? onError_ : [](const Error&) {};
        if (limit_)
            connection_->sendAndWait(std::move(call), *limit_, std::move(reply), std::move(onError));
        else
            connection_->send(std::move(call), std::move(reply), std::move(onError));
    }

    std::shared_ptr<SocketConnection> connection_;
    std::optional<double> limit_;
    ErrorHandler onError_;
};

}  // namespace

// One instance serves the whole process. Connections consult it at each check and keep no copy, so
// a change made through the reference reaches running ones too.
Limits& limits() {
    static Limits shared;
    return shared;
}

// The eventfd is made here rather than in resume, so a wake sent before the thread exists is not
// lost: the count stays until the first poll.
SocketConnection::SocketConnection(Fd fd, Peer peer, std::optional<proc::Pidfd> pidfd, ConnectionSlots::Slot slot)
    : role_(Role::serving), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), fd_(std::move(fd)), peer_(std::move(peer)),
      pidfd_(std::move(pidfd)), slot_(std::move(slot)) {
    sock::ignoreSigpipe();
}

// A machService connection may start without a descriptor, since run connects it once a call is
// waiting. An endpoint connection needs one from the start, or run ends it at once.
SocketConnection::SocketConnection(Role role, Fd fd, std::string serviceName, bool privileged)
    : role_(role), serviceName_(std::move(serviceName)), privileged_(privileged), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      fd_(std::move(fd)) {
    sock::ignoreSigpipe();
}

SocketConnection::~SocketConnection() {
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // the thread let go of the last reference on its way out
        else
            thread_.join();
    }
}

bool SocketConnection::setCodeSigningRequirement(std::string requirement) {
    // A calling side has no peer to check yet. The requirement is kept for verifyServer, and true
    // says no more than that it was stored.
    if (role_ != Role::serving) {
        std::lock_guard guard(mutex_);
        requirement_ = std::move(requirement);
        return true;
    }
    // The serving side checks at once, before the connection reads anything of the peer, and
    // remembers what the peer was, to check before each of its messages that it still is.
    codesign::CheckResult result{false, "the process could not be named", {}};
    // The result starts out as a failure, so a peer without a pidfd is refused rather than let
    // through.
    if (pidfd_) result = codesign::Verifier::trusted().checkProcess(*pidfd_, requirement);
    std::lock_guard guard(mutex_);
    requirement_ = std::move(requirement);
    verifiedImage_ = result.image;
    if (!result) {
        // This marks the connection without closing it; resume sees the mark and turns the peer
        // away instead of starting the thread.
        refused_ = true;
        connectionLog().error("Refused a connection from process " + std::to_string(peer_ ? peer_->pid : 0) + ": " + result.reason);
    }
    return result.satisfied;
}

void SocketConnection::setExportedObject(std::shared_ptr<CalvaneFanControlHelper> object) {
    std::lock_guard guard(mutex_);
    exported_ = std::move(object);
}

void SocketConnection::setInterruptionHandler(std::function<void()> handler) {
    std::lock_guard guard(mutex_);
    interruptionHandler_ = std::move(handler);
}

void SocketConnection::setInvalidationHandler(std::function<void()> handler) {
    std::lock_guard guard(mutex_);
    invalidationHandler_ = std::move(handler);
}

std::optional<Peer> SocketConnection::peer() const {
    std::lock_guard guard(mutex_);
    return peer_;
}

bool SocketConnection::refused() const {
    std::lock_guard guard(mutex_);
    return refused_;
}

void SocketConnection::resume() {
    // refused locks mutex_ itself, so it must be asked before the guard below is taken.
    if (role_ == Role::serving && refused()) return refuse();
    auto self = std::static_pointer_cast<SocketConnection>(shared_from_this());
    // The lock is held while thread_ is assigned, so invalidate and refuse find either no thread
    // or one they can wake.
    std::lock_guard guard(mutex_);
    if (resumed_ || ended_) return;
    resumed_ = true;
    // The thread holds the connection until it ends, as the system holds a live connection.
    thread_ = std::thread([this, self = std::move(self)]() mutable { run(std::move(self)); });
}

void SocketConnection::invalidate() {
    bool running;
    {
        std::lock_guard guard(mutex_);
        if (ended_) return;
        // From here on enqueue rejects new calls, even before the thread has noticed the request.
        invalidateRequested_ = true;
        running = thread_.joinable();
    }
    // A running thread calls finish itself, so the handlers may run after this returns. Without a
    // thread, finish runs here and they have run by the time it returns.
    if (running)
        wake();
    else
        finish(invalid("The connection was invalidated."));
}

void SocketConnection::refuse() {
    int fd;
    bool running;
    {
        std::lock_guard guard(mutex_);
        if (ended_) return;
        running = thread_.joinable();
        invalidateRequested_ = running;  // resumed and then turned away: its own thread ends it
        fd = fd_.get();
    }
    if (running) return wake();
    // Sent once and not retried. The error has no id because it answers no call; a calling side
    // still waiting for the greeting takes it as the reason to end.
    if (fd >= 0) {
        const auto frame = encodeFrame(envelope::encodeError(std::nullopt, invalid("The peer does not meet this connection's code-signing requirement.")));
        sock::sendSome(fd, *frame);
    }
    finish(invalid("The connection was refused."));
}

std::shared_ptr<CalvaneFanControlHelper> SocketConnection::remoteObjectProxy(ErrorHandler errorHandler) {
    return std::make_shared<Proxy>(std::static_pointer_cast<SocketConnection>(shared_from_this()), std::nullopt, std::move(errorHandler));
}

std::shared_ptr<CalvaneFanControlHelper> SocketConnection::synchronousRemoteObjectProxy(double limitSeconds, ErrorHandler errorHandler) {
    // Written as a negation so that NaN, which fails every comparison, also becomes 0. The cap of
    // one day below turns infinity into 86400 and keeps the deadline within the clock's range.
    if (!(limitSeconds > 0)) limitSeconds = 0;
    limitSeconds = std::min(limitSeconds, 86400.0);
    return std::make_shared<Proxy>(std::static_pointer_cast<SocketConnection>(shared_from_this()), limitSeconds, std::move(errorHandler));
}

// Wakes add up in the eventfd's counter, so several before the thread looks cost it one round. The
// write fails only if the counter is full, and then the descriptor is readable anyway, so the
// result is not needed.
void SocketConnection::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
}

void SocketConnection::send(envelope::Call call, CalvaneFanControlHelper::Reply reply, ErrorHandler errorHandler) {
    enqueue(std::move(call), std::move(reply), std::move(errorHandler));
}

// Returns the call's id, or 0 when it was not queued; ids start at 1, so 0 never names a call. It
// also works while nothing is connected: the frame waits in out_, and the entry in pending_ is
// what makes run connect.
std::uint64_t SocketConnection::enqueue(envelope::Call call, CalvaneFanControlHelper::Reply reply, ErrorHandler errorHandler) {
    std::optional<Error> failed;
    {
        std::lock_guard guard(mutex_);
        if (ended_ || invalidateRequested_ || role_ == Role::serving) {
            failed = invalid("The connection is invalid.");
        } else {
            call.id = ++nextId_;
            const auto frame = encodeFrame(envelope::encodeCall(call));
            if (!frame || out_.size() + frame->size() > limits().pendingOutput) {
                failed = invalid(frame ? "Too much is waiting to be sent." : "The call is too large.");
            } else {
                // Frame and table entry are added under one lock, so the thread cannot send the
                // call and receive its reply before the entry exists.
                out_ += *frame;
                pending_.emplace(call.id, Pending{std::move(reply), std::move(errorHandler)});
            }
        }
    }
    if (failed) {
        // The handler was not moved from on the failing paths, so it is still usable. It runs on
        // the calling thread, after mutex_ has been released.
        if (errorHandler) errorHandler(*failed);
        return 0;
    }
    wake();
    return call.id;
}

// Returns the id only if the call was still in the table, which makes the caller the one that must
// end it. A frame already in out_ is still sent, and handleCallingFrame drops the late reply.
std::optional<std::uint64_t> SocketConnection::cancel(std::uint64_t id) {
    std::lock_guard guard(mutex_);
    return pending_.erase(id) ? std::optional(id) : std::nullopt;
}

void SocketConnection::sendAndWait(envelope::Call call, double limitSeconds, CalvaneFanControlHelper::Reply reply,
                                   ErrorHandler errorHandler) {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        void finish() {
            std::lock_guard guard(mutex);
            finished = true;
            done.notify_all();
        }
    };
    // Shared with both closures, since the thread that ends the call can still be inside finish
    // when the waiting one wakes and returns.
    auto waiter = std::make_shared<Waiter>();
    const std::uint64_t id = enqueue(
        std::move(call),
        [waiter, reply](FanControlWire::Bytes data) {
            if (reply) reply(std::move(data));
            waiter->finish();
        },
        [waiter, errorHandler](const Error& error) {
            if (errorHandler) errorHandler(error);
            waiter->finish();
        });
    std::unique_lock lock(waiter->mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
    if (waiter->done.wait_until(lock, deadline, [&] { return waiter->finished; })) return;
    lock.unlock();
    // Past the limit: whoever takes the call out of the table ends it.
    if (cancel(id)) {
        if (errorHandler) errorHandler(Error{std::string(posixErrorDomain), ETIMEDOUT, "The call timed out."});
        return;
    }
    // Another thread has already taken the call and is running its handler. Waiting without a
    // limit here means no handler still runs after this function returns.
    lock.lock();
    waiter->done.wait(lock, [&] { return waiter->finished; });
}

void SocketConnection::queueReply(std::uint64_t id, const envelope::Bytes& data) {
    {
        std::lock_guard guard(mutex_);
        if (ended_ || overflow_) {
            // A reply that can no longer be sent is not encoded, but its place among the calls in
            // flight is still given back.
            if (callsInFlight_ > 0) --callsInFlight_;
            return;
        }
    }
    queueFrame(envelope::encodeReply(id, data), true);
}

void SocketConnection::queueError(std::uint64_t id, const Error& error) { queueFrame(envelope::encodeError(id, error), true); }

void SocketConnection::queueFrame(std::string_view payload, bool countsAsReply) {
    auto frame = encodeFrame(payload);
    // A payload too large for a frame is replaced by a short error without an id, which an
    // established calling side answers by ending the connection.
    if (!frame) frame = encodeFrame(envelope::encodeError(std::nullopt, invalid("The reply is too large.")));
    {
        std::lock_guard guard(mutex_);
        // Errors for calls that never reached the exported object pass false, because they were
        // never counted.
        if (countsAsReply && callsInFlight_ > 0) --callsInFlight_;
        if (ended_) return;
        // The frame that would pass the limit is not queued. The flag makes the thread end the
        // connection, so it does not carry on with an answer missing.
        if (out_.size() + frame->size() > limits().pendingOutput)
            overflow_ = true;
        else
            out_ += *frame;
    }
    wake();
}

bool SocketConnection::connectNow() {
    const std::string path = sock::machServicePath(serviceName_);
    // A bad name and a failed connect both become a negative errno, so one log line covers both.
    const int fd = path.empty() ? -EINVAL : sock::connectTo(path);
    if (fd < 0) {
        connectionLog().error("Cannot reach the service " + serviceName_ + ": " + std::strerror(-fd));
        return false;
    }
    std::lock_guard guard(mutex_);
    fd_ = Fd(fd);
    return true;
}

bool SocketConnection::sendHello() {
    // The greeting carries this process's credentials, checked by the kernel, and its own
    // program, for a caller that may not open /proc/PID/exe of a root process.
    const Fd executable(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    const bool sent = sock::sendWithCredentials(fd_.get(), *encodeFrame(envelope::encodeHello()), executable.get());
    std::lock_guard guard(mutex_);
    // run writes nothing until this is set, which keeps the greeting first on the stream; a
    // calling side treats a reply that comes before it as an error.
    established_ = sent;
    return sent;
}

void SocketConnection::run(std::shared_ptr<SocketConnection> self) {
    (void)self;  // held until the thread ends
    if (role_ == Role::serving && !sendHello()) {
        finish(invalid("The peer went away."));
        return;
    }
    if (role_ == Role::endpoint && !fd_) {
        finish(invalid("The listener is gone."));
        return;
    }
    for (;;) {
        bool connect = false;
        bool wantWrite = false;
        bool overflow = false;
        {
            std::lock_guard guard(mutex_);
            if (invalidateRequested_) break;
            // Connecting waits until a call is pending, so an idle connection does not disturb the
            // service. The same test brings a connection back after an interruption.
            connect = role_ == Role::machService && !fd_ && !pending_.empty();
            // POLLOUT is asked for only when there is something to write. A socket is nearly
            // always writable, so asking without need would make poll return at once, round after
            // round.
            wantWrite = established_ && !out_.empty();
            overflow = overflow_;
        }
        if (overflow) {
            streamEnded(invalid("The peer does not read what is sent to it."), false);
            if (ended_) return;
            continue;
        }
        if (connect && !connectNow()) {
            finish(invalid("The service cannot be reached."));
            return;
        }
        int timeout = -1;
        if (partialSince_) {
            const auto deadline = *partialSince_ + std::chrono::duration<double>(limits().partialFrameSeconds);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // The cast drops part of a millisecond, so 1 is added: with 0.6 ms left the timeout is
            // 1, not 0, and the loop does not spin. A deadline 3 ms past gives -2, raised to 0
            // because poll takes a negative timeout as no limit.
            timeout = int(std::max<long long>(0, left.count() + 1));
        }
        struct pollfd fds[2] = {{wake_.get(), POLLIN, 0}, {fd_.get(), short(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
        const int ready = ::poll(fds, fd_ ? 2 : 1, timeout);
        if (ready < 0 && errno != EINTR) {
            finish(invalid("The connection failed."));
            return;
        }
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            // One read returns the counter to 0 however many wakes it holds. What they announced
            // is picked up under mutex_ at the top of the next round, so draining it here loses
            // nothing.
            [[maybe_unused]] const ssize_t n = ::read(wake_.get(), &count, sizeof count);
        }
        // A hang-up or error is read as well, so frames that arrived before it are handled before
        // the end of the stream is reported.
        if (fd_ && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (readAvailable() == Read::closed) {
                // streamEnded has either finished the connection or reset it for a new stream;
                // ended_ tells which.
                if (ended_) return;
                continue;
            }
        }
        if (fd_ && (fds[1].revents & POLLOUT) && !flush()) {
            streamEnded(invalid("The peer went away."), true);
            if (ended_) return;
            continue;
        }
        // Tested after reading, so a message completed in this round has already cleared the
        // timer.
        if (partialSince_ &&
            std::chrono::steady_clock::now() - *partialSince_ >= std::chrono::duration<double>(limits().partialFrameSeconds)) {
            streamEnded(invalid("The peer left a message unfinished."), false);
            if (ended_) return;
        }
    }
    finish(invalid("The connection was invalidated."));
}

// Reads until the socket has no more to give. Closed tells run that the stream is gone or the
// connection is over, and fd_ must not be used again in that round.
SocketConnection::Read SocketConnection::readAvailable() {
    char buffer[64 * 1024];
    for (;;) {
        sock::Received received = sock::receive(fd_.get(), buffer, sizeof buffer);
        // Owned from the moment it arrives, so a descriptor that is not kept below closes at the
        // end of this turn.
        Fd passed(received.passedFd);
        if (passed && role_ != Role::serving && !receivedAny_ && !serverExecutable_) serverExecutable_ = std::move(passed);
        if (received.count < 0 && (received.error == EAGAIN || received.error == EWOULDBLOCK)) return Read::open;
        if (received.count <= 0) {
            streamEnded(invalid("The peer closed the connection."), true);
            return Read::closed;
        }
        if (!receivedAny_) {
            receivedAny_ = true;
            // Taken from the first bytes of a stream, which carry the greeting, and not replaced
            // by later ones. verifyServer judges the service by them.
            serverCredentials_ = received.credentials;
        }
        std::vector<std::string> frames;
        const auto status = reader_.feed(std::string_view(buffer, std::size_t(received.count)), frames);
        // The timer runs from the start of the unfinished message, and more bytes of it do not
        // extend the time. A message begun at 0 s that trickles in at 1 s and 2 s still counts
        // from 0 s; if it completes at 3 s and another begins in the same read, that one counts
        // from 3 s.
        if (!reader_.hasPartialFrame())
            partialSince_.reset();
        else if (!partialSince_ || !frames.empty())
            partialSince_ = std::chrono::steady_clock::now();
        for (const auto& frame : frames) {
            const bool open = role_ == Role::serving ? handleServingFrame(frame) : handleCallingFrame(frame);
            if (!open) return Read::closed;
        }
        // Tested after the loop, so whole messages that came in the same read are handled first.
        if (status == FrameReader::Status::tooLarge) {
            streamEnded(invalid("The peer sent a message larger than the limit."), false);
            return Read::closed;
        }
    }
}

std::optional<std::string> SocketConnection::peerChanged() {
    std::optional<codesign::ProcessImage> verified;
    {
        std::lock_guard guard(mutex_);
        // Copied under the lock so that the process can be examined without holding it.
        verified = verifiedImage_;
    }
    if (!verified || !pidfd_) return std::nullopt;  // nothing was required of it
    const auto now = codesign::currentImage(*pidfd_);
    if (!now) return "it ended";
    if (*now != *verified) return "it runs another program now";
    return std::nullopt;
}

bool SocketConnection::handleServingFrame(const std::string& payload) {
    // The peer must still be the program that met the requirement: one that ran another
    // program since (exec), or ended and left the socket to another, is served nothing more.
    if (const auto why = peerChanged()) {
        const auto caller = peer();
        connectionLog().error("Closed a connection from process " + std::to_string(caller ? caller->pid : 0) + ": " + *why);
        finish(invalid("The peer is no longer the program that was verified."));
        return false;
    }
    bool overflow;
    {
        std::lock_guard guard(mutex_);
        // Checked here as well as in run, because one read can bring many frames and further calls
        // would produce replies that cannot be queued.
        overflow = overflow_;
    }
    if (overflow) {
        streamEnded(invalid("The peer does not read what is sent to it."), false);
        return false;
    }
    auto decoded = envelope::decodeCall(payload);
    if (auto* bad = std::get_if<envelope::BadCall>(&decoded)) {
        if (bad->unknownSelector) {
            // As the system's connections do: a message outside the interface ends the
            // connection, and nothing answers it.
            const auto caller = peer();
            connectionLog().error("Closed a connection from process " + std::to_string(caller ? caller->pid : 0) +
                        ": it called a method the interface lacks");
            streamEnded(bad->error, false);
            return false;
        }
        if (bad->id) {
            queueFrame(envelope::encodeError(bad->id, bad->error), false);
            return true;
        }
        // Without an id nothing can be answered: say why and close.
        sock::sendSome(fd_.get(), *encodeFrame(envelope::encodeError(std::nullopt, bad->error)));
        streamEnded(bad->error, false);
        return false;
    }
    auto& call = std::get<envelope::Call>(decoded);
    std::shared_ptr<CalvaneFanControlHelper> exported;
    {
        std::lock_guard guard(mutex_);
        // The test and the increment share one lock, so the limit holds. A missing exported object
        // gets the same answer as a full connection, and neither adds to the count.
        if (callsInFlight_ >= limits().callsInFlight) {
            exported = nullptr;
        } else {
            exported = exported_;
            if (exported) ++callsInFlight_;
        }
    }
    if (!exported) {
        queueFrame(envelope::encodeError(call.id, invalid("The service takes no more calls now.")), false);
        return true;
    }
    auto once = std::make_shared<ReplyOnce>(std::static_pointer_cast<SocketConnection>(shared_from_this()), call.id);
    CalvaneFanControlHelper::Reply reply = [once](FanControlWire::Bytes data) { once->reply(data); };
    // Leaves the closure as the sole owner of ReplyOnce. If the object drops its reply, the error
    // goes out at that moment rather than when this function returns.
    once.reset();
    // The call runs on the connection's thread, but the object may keep the reply and use it later
    // from another one, since queueing locks and wakes. Heartbeat needs no test of its own because
    // unknown selectors were turned away above.
    if (call.selector == CalvaneFanControlHelper::statusSelector)
        exported->statusWithReply(std::move(reply));
    else if (call.selector == CalvaneFanControlHelper::applySelector)
        exported->apply(std::move(call.data), std::move(reply));
    else
        exported->heartbeat(call.session, std::move(reply));
    return true;
}

// Returns the error to end with, or nothing when the service may be used. It must run on the
// greeting, before established_ is set, because setting it releases the waiting calls.
std::optional<Error> SocketConnection::verifyServer() {
    const Error failed = envelope::cocoaError(codeSigningRequirementFailure, "The service does not meet this connection's code-signing requirement.");
    if (!serverCredentials_) return failed;
    const sock::Credentials credentials = *serverCredentials_;
    std::optional<std::string> requirement;
    {
        std::lock_guard guard(mutex_);
        requirement = requirement_;
        // Recorded before the checks, so peer can name a service that goes on to fail them.
        peer_ = Peer{credentials.pid, credentials.uid, credentials.gid, sock::executablePath(credentials.pid)};
    }
    if (privileged_ && credentials.uid != 0) {
        connectionLog().error("The service " + serviceName_ + " does not run as root");
        return failed;
    }
    // Without a requirement, the root check for a privileged connection is the only one made of
    // the service's identity.
    if (!requirement) return std::nullopt;
    // Opened before the /proc entry. If this process is still alive after the check, its pid
    // cannot have passed to another one in between, so the program examined was its own.
    const auto pidfd = proc::Pidfd::open(credentials.pid);
    if (!pidfd) return failed;
    auto& verifier = codesign::Verifier::trusted();
    codesign::CheckResult result;
    const std::string path = "/proc/" + std::to_string(credentials.pid) + "/exe";
    const Fd executable(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (executable) {
        result = verifier.checkDescriptor(executable.get(), *requirement);
        if (!pidfd->isAlive()) result = {false, "the process exited during the check", {}};
    } else if ((errno == EACCES || errno == EPERM) && credentials.uid == 0 && serverExecutable_) {
        // A root service's /proc entry is closed to other users; a root peer is trusted to
        // pass its own program, which is checked like any other.
        result = verifier.checkDescriptor(serverExecutable_.get(), *requirement);
    } else {
        result = {false, "its program cannot be opened", {}};
    }
    if (!result) {
        connectionLog().error("The service " + (serviceName_.empty() ? std::string("at the endpoint") : serviceName_) +
                    " fails the requirement: " + result.reason);
        return failed;
    }
    return std::nullopt;
}

// Works in two stages: until the connection is established it accepts a greeting or a refusal, and
// afterwards it accepts answers that carry an id.
bool SocketConnection::handleCallingFrame(const std::string& payload) {
    const auto incoming = envelope::decodeIncoming(payload);
    bool established;
    {
        std::lock_guard guard(mutex_);
        established = established_;
    }
    if (!incoming) {
        streamEnded(invalid("The service sent a malformed message."), false);
        return false;
    }
    if (!established) {
        if (incoming->kind == envelope::Incoming::hello) {
            if (const auto failure = verifyServer()) {
                finish(*failure);
                return false;
            }
            std::lock_guard guard(mutex_);
            established_ = true;  // the calls waiting in `out_` go now
            return true;
        }
        // An error without an id before the greeting is the serving side turning this one away;
        // its reason is passed on to the waiting calls.
        if (incoming->kind == envelope::Incoming::failure && !incoming->id) {
            finish(incoming->error);
            return false;
        }
        streamEnded(invalid("The service did not greet."), false);
        return false;
    }
    if (incoming->kind == envelope::Incoming::hello || !incoming->id) {
        if (incoming->kind == envelope::Incoming::failure)
            streamEnded(incoming->error, false);
        else
            streamEnded(invalid("The service sent a malformed message."), false);
        return false;
    }
    std::optional<Pending> call;
    {
        // The entry is taken out under the lock and its handler runs after release. Since cancel
        // removes entries under the same lock, a reply and a timeout cannot both claim one call.
        std::lock_guard guard(mutex_);
        if (auto found = pending_.find(*incoming->id); found != pending_.end()) {
            call = std::move(found->second);
            pending_.erase(found);
        }
    }
    if (!call) return true;  // timed out meanwhile
    if (incoming->kind == envelope::Incoming::reply) {
        if (call->reply) call->reply(incoming->data);
    } else if (call->onError) {
        call->onError(incoming->error);
    }
    return true;
}

bool SocketConnection::flush() {
    std::string chunk;
    {
        std::lock_guard guard(mutex_);
        // Copied so that sending happens without the lock. Other threads only append meanwhile, so
        // the bytes erased below are the ones sent: with 300000 queued, 262144 are offered, and if
        // 100000 go, 200000 stay. A full socket reports 0 and nothing is erased.
        chunk = out_.substr(0, 256 * 1024);
    }
    const ssize_t sent = sock::sendSome(fd_.get(), chunk);
    if (sent < 0) return false;
    std::lock_guard guard(mutex_);
    out_.erase(0, std::size_t(sent));
    return true;
}

void SocketConnection::closeSocket() {
    // Declared before the guard and therefore destroyed after it, so the descriptor closes once
    // mutex_ has been released.
    Fd closing;
    std::lock_guard guard(mutex_);
    closing = std::move(fd_);
}

// Decides between a fresh start and the end. Protocol errors pass hangUp as false and finish the
// connection. A service lost before its greeting was accepted finishes it too, so a failing
// service is not tried over and over; an endpoint has no name to reconnect by.
void SocketConnection::streamEnded(const Error& error, bool hangUp) {
    bool interrupted;
    {
        std::lock_guard guard(mutex_);
        interrupted = role_ == Role::machService && established_ && hangUp && !invalidateRequested_;
    }
    if (!interrupted) return finish(error);
    // A Mach service that went away: the calls it had are interrupted; the next call
    // reconnects (the launcher may start it again).
    closeSocket();
    std::map<std::uint64_t, Pending> calls;
    std::function<void()> handler;
    {
        std::lock_guard guard(mutex_);
        calls.swap(pending_);
        // The queued frames belong to calls that are about to be told of the interruption, and the
        // first may be partly sent, which would put a new stream out of step.
        out_.clear();
        overflow_ = false;
        established_ = false;
        handler = interruptionHandler_;
    }
    // Leftover bytes, credentials or a program file from the old process must not be applied to
    // the next one. With these cleared, a new stream is greeted and verified from the beginning.
    reader_ = FrameReader();
    partialSince_.reset();
    receivedAny_ = false;
    serverCredentials_.reset();
    serverExecutable_.reset();
    const Error interruption = envelope::cocoaError(connectionInterrupted, "The connection was interrupted.");
    // Runs after the reset, so a handler that calls again puts its call into the emptied table,
    // where it causes a reconnect.
    for (auto& [id, call] : calls)
        if (call.onError) call.onError(interruption);
    if (handler) handler();
}

void SocketConnection::finish(const Error& error) {
    std::map<std::uint64_t, Pending> calls;
    std::function<void()> handler;
    std::shared_ptr<CalvaneFanControlHelper> exported;
    std::optional<ConnectionSlots::Slot> slot;
    {
        std::lock_guard guard(mutex_);
        // The first caller ends the connection; later ones return here, so handlers are not run
        // twice.
        if (ended_) return;
        ended_ = true;
        slot.swap(slot_);
        calls.swap(pending_);
        out_.clear();
        if (!invalidationDelivered_) handler = std::move(invalidationHandler_);
        invalidationDelivered_ = true;
        interruptionHandler_ = nullptr;
        // Moved to a local so that the object is released after mutex_. Its destructor may drop
        // unanswered replies, and those lock mutex_ again through queueError.
        exported.swap(exported_);
    }
    closeSocket();
    // Given back after the socket has closed, so a free slot means that its descriptor is gone as
    // well.
    slot.reset();
    // Waiting calls get their error before the invalidation handler runs, so by then none is left
    // open.
    for (auto& [id, call] : calls)
        if (call.onError) call.onError(error);
    if (handler) handler();
}

}  // namespace calvane::xpc
