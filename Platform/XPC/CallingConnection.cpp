/*
 * Makes calls over a Channel and brings back their outcomes. A Proxy turns each interface method
 * into an envelope::Call; enqueue puts its frame in out_ and its callbacks in pending_ under a
 * fresh id, and handleFrame finds them again by the id in the answer. Frames wait in out_ until
 * the server's hello arrives and verifyServer passes it. Whoever takes an entry out of pending_
 * under mutex_ decides how that call ends, so an answer, a time-out and a lost connection cannot
 * each end it. Callbacks run with mutex_ released, so they may make further calls.
 */
#include "Platform/XPC/CallingConnection.hpp"

#include <cerrno>
#include <condition_variable>
#include <cstring>

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/XPC/Limits.hpp"

namespace calvane::xpc {

namespace {

using detail::connectionLog;
using detail::invalid;

// Holds a reference to the connection, so a proxy kept by its user keeps the connection too.
// Whether limit_ has a value chooses between waiting for the outcome and returning at once. The
// calls are built with id 0 because enqueue gives them their real id under the lock.
class Proxy final : public CalvaneFanControlHelper {
public:
    Proxy(std::shared_ptr<CallingConnection> connection, std::optional<double> limit, ErrorHandler onError)
        : connection_(std::move(connection)), limit_(limit), onError_(std::move(onError)) {}

    void statusWithReply(Reply reply) override { call({0, std::string(statusSelector), {}, 0}, std::move(reply)); }
    void apply(FanControlWire::Bytes request, Reply reply) override {
        call({0, std::string(applySelector), std::move(request), 0}, std::move(reply));
    }
    void heartbeat(uint64_t session, Reply reply) override { call({0, std::string(heartbeatSelector), {}, session}, std::move(reply)); }

private:
    void call(envelope::Call call, Reply reply) {
        ErrorHandler onError = onError_ ? onError_ : [](const Error&) {};
        if (limit_)
            connection_->sendAndWait(std::move(call), *limit_, std::move(reply), std::move(onError));
        else
            connection_->send(std::move(call), std::move(reply), std::move(onError));
    }

    std::shared_ptr<CallingConnection> connection_;
    std::optional<double> limit_;
    ErrorHandler onError_;
};

}  // namespace

CallingConnection::CallingConnection(To to, Fd fd, std::string serviceName, bool privileged)
    : Channel(std::move(fd)), to_(to), serviceName_(std::move(serviceName)), privileged_(privileged) {}

bool CallingConnection::setCodeSigningRequirement(std::string requirement) {
    // verifyServer reads this when a hello arrives, so a requirement set after the greeting counts
    // only for a Mach service that is reconnected later.
    std::lock_guard guard(mutex_);
    requirement_ = std::move(requirement);
    return true;
}

void CallingConnection::setExportedObject(std::shared_ptr<CalvaneFanControlHelper>) {}

std::shared_ptr<CalvaneFanControlHelper> CallingConnection::remoteObjectProxy(ErrorHandler errorHandler) {
    return std::make_shared<Proxy>(std::static_pointer_cast<CallingConnection>(shared_from_this()), std::nullopt, std::move(errorHandler));
}

std::shared_ptr<CalvaneFanControlHelper> CallingConnection::synchronousRemoteObjectProxy(double limitSeconds, ErrorHandler errorHandler) {
    // Written as a negation so that NaN, which fails every comparison, becomes 0 as well. The cap
    // below brings infinity down to one day, which keeps the deadline in sendAndWait finite.
    if (!(limitSeconds > 0)) limitSeconds = 0;
    limitSeconds = std::min(limitSeconds, 86400.0);
    return std::make_shared<Proxy>(std::static_pointer_cast<CallingConnection>(shared_from_this()), limitSeconds, std::move(errorHandler));
}

void CallingConnection::send(envelope::Call call, CalvaneFanControlHelper::Reply reply, ErrorHandler errorHandler) {
    enqueue(std::move(call), std::move(reply), std::move(errorHandler));
}

std::uint64_t CallingConnection::enqueue(envelope::Call call, CalvaneFanControlHelper::Reply reply, ErrorHandler errorHandler) {
    std::optional<Error> failed;
    {
        std::lock_guard guard(mutex_);
        // finish sets ended_ under this same lock before ended empties pending_. A call is
        // therefore either refused here or filed early enough to get its error there.
        if (ended_ || invalidateRequested_) {
            failed = invalid("The connection is invalid.");
        } else {
            // The id, the frame and the pending_ entry are made under one lock, so an answer
            // cannot arrive before its entry exists. Ids start at 1, which leaves 0 to say that
            // the call was refused.
            call.id = ++nextId_;
            const auto frame = encodeFrame(envelope::encodeCall(call));
            if (!frame || out_.size() + frame->size() > limits().pendingOutput) {
                failed = invalid(frame ? "Too much is waiting to be sent." : "The call is too large.");
            } else {
                out_ += *frame;
                pending_.emplace(call.id, Pending{std::move(reply), std::move(errorHandler)});
            }
        }
    }
    if (failed) {
        if (errorHandler) errorHandler(*failed);
        return 0;
    }
    wake();
    return call.id;
}

std::optional<std::uint64_t> CallingConnection::cancel(std::uint64_t id) {
    std::lock_guard guard(mutex_);
    // Gives the id back only if this call removed the entry. An answer that comes later finds
    // nothing in pending_, and handleFrame passes over it.
    return pending_.erase(id) ? std::optional(id) : std::nullopt;
}

void CallingConnection::sendAndWait(envelope::Call call, double limitSeconds, CalvaneFanControlHelper::Reply reply,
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
    // Shared with both callbacks, because finish may still be unlocking the mutex on the channel's
    // thread when this function returns.
    auto waiter = std::make_shared<Waiter>();
    // The waiter's mutex must not be held yet: a refused call runs the error callback inside
    // enqueue, and finish locks that mutex. The wait below then finds finished already true and
    // returns at once, even with a limit of 0.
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
    // The entry was already taken, so its callback is running or about to run. Waiting without a
    // limit keeps the promise that the outcome has run on return, though the return may come later
    // than the limit.
    lock.lock();
    waiter->done.wait(lock, [&] { return waiter->finished; });
}

bool CallingConnection::start() {
    if (to_ == To::machService || fd_) return true;
    finish(invalid("The listener is gone."));
    return false;
}

bool CallingConnection::prepare() {
    bool connect;
    {
        std::lock_guard guard(mutex_);
        // Depends on pending_ and not on a flag of its own: after an interruption the table has
        // been emptied, so the loop stays without a socket until enqueue files another call and
        // wakes it.
        connect = to_ == To::machService && !fd_ && !pending_.empty();
    }
    if (!connect || connectNow()) return true;
    // Unlike an interruption this is final, on a reconnect too: ended passes this error to the
    // calls that wait, and later ones are refused.
    finish(invalid("The service cannot be reached."));
    return false;
}

bool CallingConnection::connectNow() {
    const std::string path = sock::machServicePath(serviceName_);
    const int fd = path.empty() ? -EINVAL : sock::connectTo(path);
    if (fd < 0) {
        connectionLog().error("Cannot reach the service " + serviceName_ + ": " + std::strerror(-fd));
        return false;
    }
    std::lock_guard guard(mutex_);
    fd_ = Fd(fd);
    return true;
}

void CallingConnection::receivedWith(const std::optional<sock::Credentials>& credentials, Fd& passed) {
    // The server's first frame carries its credentials and, from a root service, its program.
    if (receivedAny_) return;
    // Reset only by an interruption, so what comes with later reads cannot replace the credentials
    // that verifyServer judges.
    receivedAny_ = true;
    serverCredentials_ = credentials;
    serverExecutable_ = std::move(passed);
}

std::optional<Error> CallingConnection::verifyServer() {
    const Error failed = envelope::cocoaError(codeSigningRequirementFailure, "The service does not meet this connection's code-signing requirement.");
    if (!serverCredentials_) return failed;
    const sock::Credentials credentials = *serverCredentials_;
    std::optional<std::string> requirement;
    {
        std::lock_guard guard(mutex_);
        requirement = requirement_;
        peer_ = Peer{credentials.pid, credentials.uid, credentials.gid, sock::executablePath(credentials.pid)};
    }
    // Comes before the requirement is looked at, so a privileged connection needs a root server
    // even when no requirement was set.
    if (privileged_ && credentials.uid != 0) {
        connectionLog().error("The service " + serviceName_ + " does not run as root");
        return failed;
    }
    if (!requirement) return std::nullopt;
    const auto pidfd = proc::Pidfd::open(credentials.pid);
    if (!pidfd) return failed;
    // A root service's /proc entry is closed to other users; a root peer is trusted to pass
    // its own program, which is checked like any other.
    const int ownProgram = credentials.uid == 0 && serverExecutable_ ? serverExecutable_.get() : -1;
    const auto result = codesign::Verifier::trusted().checkProgramOf(*pidfd, *requirement, ownProgram);
    if (!result) {
        connectionLog().error("The service " + (serviceName_.empty() ? std::string("at the endpoint") : serviceName_) +
                              " fails the requirement: " + result.reason);
        return failed;
    }
    return std::nullopt;
}

// Works in two states. Until established_ is set, a hello leads to verifyServer and a failure
// without an id is the server's refusal; anything else ends the connection. Afterwards each frame
// must name a call, and a second hello is a protocol error. False makes readAvailable drop the
// remaining frames of that read.
bool CallingConnection::handleFrame(const std::string& payload) {
    const auto incoming = envelope::decodeIncoming(payload);
    bool established;
    {
        std::lock_guard guard(mutex_);
        established = established_;
    }
    if (!incoming) {
        // Passing false for hangUp makes this final, even for a Mach service that could otherwise
        // be reconnected.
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

void CallingConnection::streamEnded(const Error& error, bool hangUp) {
    bool interrupted;
    {
        std::lock_guard guard(mutex_);
        // Only an established Mach service that hangs up is interrupted. One that goes away before
        // its greeting has passed, or that breaks the protocol, ends the connection, and so does a
        // hang-up once invalidate was asked for.
        interrupted = to_ == To::machService && established_ && hangUp && !invalidateRequested_;
    }
    if (!interrupted) return finish(error);
    // A Mach service that went away: the calls it had are interrupted; the next call
    // reconnects (the launcher may start it again).
    const auto handler = restartStream();
    std::map<std::uint64_t, Pending> calls;
    {
        std::lock_guard guard(mutex_);
        calls.swap(pending_);
    }
    // These belong to the old stream. While receivedAny_ is set, receivedWith ignores what
    // arrives, and the next server would be judged by its predecessor's credentials.
    receivedAny_ = false;
    serverCredentials_.reset();
    serverExecutable_.reset();
    const Error interruption = envelope::cocoaError(connectionInterrupted, "The connection was interrupted.");
    for (auto& [id, call] : calls)
        if (call.onError) call.onError(interruption);
    if (handler) handler();
}

void CallingConnection::ended(const Error& error) {
    std::map<std::uint64_t, Pending> calls;
    {
        std::lock_guard guard(mutex_);
        calls.swap(pending_);
    }
    for (auto& [id, call] : calls)
        if (call.onError) call.onError(error);
}

}  // namespace calvane::xpc
