#include "Platform/XPC/ServingConnection.hpp"

#include <atomic>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/CodeSigning/CodeSigning.hpp"
#include "Platform/XPC/HashBudget.hpp"
#include "Platform/XPC/Limits.hpp"
#include "Platform/XPC/RefusalLog.hpp"

namespace calvane::xpc {

namespace {

using detail::connectionLog;
using detail::invalid;

// Runs the reply of one served call at most once; a call whose reply is dropped unanswered
// is answered with an error, so its caller never waits for nothing.
class ReplyOnce {
public:
    ReplyOnce(std::weak_ptr<ServingConnection> connection, std::uint64_t id) : connection_(std::move(connection)), id_(id) {}
    ~ReplyOnce() {
        if (!done_.exchange(true))
            if (auto connection = connection_.lock()) connection->queueError(id_, invalid("The service did not reply."));
    }
    void reply(const envelope::Bytes& data) {
        if (done_.exchange(true)) return;
        if (auto connection = connection_.lock()) connection->queueReply(id_, data);
    }

private:
    std::weak_ptr<ServingConnection> connection_;
    std::uint64_t id_;
    std::atomic<bool> done_{false};
};

// The proxy of a serving side: nothing to call.
class NoProxy final : public CalvaneFanControlHelper {
public:
    explicit NoProxy(std::function<void(const Error&)> onError) : onError_(std::move(onError)) {}
    void statusWithReply(Reply) override { fail(); }
    void apply(FanControlWire::Bytes, Reply) override { fail(); }
    void heartbeat(uint64_t, Reply) override { fail(); }

private:
    void fail() {
        if (onError_) onError_(invalid("The connection is invalid."));
    }
    std::function<void(const Error&)> onError_;
};

}  // namespace

ServingConnection::ServingConnection(Fd fd, Peer peer, std::optional<proc::Pidfd> pidfd, ConnectionSlots::Slot slot)
    : Channel(std::move(fd)), pidfd_(std::move(pidfd)), slot_(std::move(slot)) {
    peer_ = std::move(peer);
}

bool ServingConnection::setCodeSigningRequirement(std::string requirement) {
    // Checked at once, before the connection reads anything of the peer; what the peer was is
    // kept, to check before each of its messages that it still is.
    // Hashing the program is the check's dear part: it is spent from the user's budget.
    const auto caller = peer();
    const uid_t uid = caller ? caller->uid : 0;
    codesign::CheckResult result{false, "the process could not be named", {}};
    if (pidfd_) result = codesign::Verifier::trusted().checkProcess(*pidfd_, requirement, hashGateOf(uid));
    std::lock_guard guard(mutex_);
    verifiedImage_ = result.image;
    if (!result) {
        refused_ = true;
        if (result.deferred) refusal_ = "The service checks no more programs of this user for now; try again later.";
        refusalLog().refused(uid, connectionLog(),
                             "Refused a connection from process " + std::to_string(caller ? caller->pid : 0) + ": " + result.reason);
    }
    return result.satisfied;
}

void ServingConnection::setExportedObject(std::shared_ptr<CalvaneFanControlHelper> object) {
    std::lock_guard guard(mutex_);
    exported_ = std::move(object);
}

bool ServingConnection::refused() const {
    std::lock_guard guard(mutex_);
    return refused_;
}

void ServingConnection::resume() {
    if (refused()) return refuse();
    Channel::resume();
}

void ServingConnection::refuse() {
    bool running;
    std::string refusal;
    {
        std::lock_guard guard(mutex_);
        if (ended_) return;
        running = threadStarted();
        invalidateRequested_ = running;  // resumed and then turned away: its own thread ends it
        refusal = refusal_;
    }
    if (running) return wake();
    sendNow(envelope::encodeError(std::nullopt, invalid(std::move(refusal))));
    finish(invalid("The connection was refused."));
}

std::shared_ptr<CalvaneFanControlHelper> ServingConnection::remoteObjectProxy(std::function<void(const Error&)> errorHandler) {
    return std::make_shared<NoProxy>(std::move(errorHandler));
}

std::shared_ptr<CalvaneFanControlHelper> ServingConnection::synchronousRemoteObjectProxy(double,
                                                                                         std::function<void(const Error&)> errorHandler) {
    return std::make_shared<NoProxy>(std::move(errorHandler));
}

void ServingConnection::replied() {
    std::lock_guard guard(mutex_);
    if (callsInFlight_ > 0) --callsInFlight_;
}

void ServingConnection::queueReply(std::uint64_t id, const envelope::Bytes& data) {
    replied();
    {
        std::lock_guard guard(mutex_);
        if (ended_ || overflow_) return;
    }
    queueFrame(envelope::encodeReply(id, data));
}

void ServingConnection::queueError(std::uint64_t id, const Error& error) {
    replied();
    queueFrame(envelope::encodeError(id, error));
}

bool ServingConnection::sendHello() {
    // The greeting carries this process's credentials, checked by the kernel, and its own
    // program, for a caller that may not open /proc/PID/exe of a root process.
    const Fd executable(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
    const bool sent = sock::sendWithCredentials(fd_.get(), *encodeFrame(envelope::encodeHello()), executable.get());
    std::lock_guard guard(mutex_);
    established_ = sent;
    return sent;
}

bool ServingConnection::start() {
    if (sendHello()) return true;
    finish(invalid("The peer went away."));
    return false;
}

std::optional<std::string> ServingConnection::peerChanged() {
    std::optional<codesign::ProcessImage> verified;
    {
        std::lock_guard guard(mutex_);
        verified = verifiedImage_;
    }
    if (!verified || !pidfd_) return std::nullopt;  // nothing was required of it
    // Another process that attached to it since can act for it (this process itself is not
    // asked, as at the check). Read before the image, whose check proves the pid still its.
    if (pidfd_->pid() != ::getpid())
        if (auto traced = codesign::tracingRisk(pidfd_->pid())) return *traced;
    const auto now = codesign::currentImage(*pidfd_);
    if (!now) return "it ended";
    if (*now != *verified) return "it runs another program now";
    return std::nullopt;
}

bool ServingConnection::handleFrame(const std::string& payload) {
    const auto caller = peer();
    const std::string pid = std::to_string(caller ? caller->pid : 0);
    // The peer must still be the program that met the requirement: one that ran another
    // program since (exec), or ended and left the socket to another, is served nothing more.
    if (const auto why = peerChanged()) {
        connectionLog().error("Closed a connection from process " + pid + ": " + *why);
        finish(invalid("The peer is no longer the program that was verified."));
        return false;
    }
    bool overflow;
    {
        std::lock_guard guard(mutex_);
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
            connectionLog().error("Closed a connection from process " + pid + ": it called a method the interface lacks");
            streamEnded(bad->error, false);
            return false;
        }
        if (bad->id) {
            queueFrame(envelope::encodeError(bad->id, bad->error));
            return true;
        }
        // Without an id nothing can be answered: say why and close.
        sendNow(envelope::encodeError(std::nullopt, bad->error));
        streamEnded(bad->error, false);
        return false;
    }
    auto& call = std::get<envelope::Call>(decoded);
    std::shared_ptr<CalvaneFanControlHelper> exported;
    {
        std::lock_guard guard(mutex_);
        if (callsInFlight_ < limits().callsInFlight) {
            exported = exported_;
            if (exported) ++callsInFlight_;
        }
    }
    if (!exported) {
        queueFrame(envelope::encodeError(call.id, invalid("The service takes no more calls now.")));
        return true;
    }
    auto once = std::make_shared<ReplyOnce>(std::static_pointer_cast<ServingConnection>(shared_from_this()), call.id);
    CalvaneFanControlHelper::Reply reply = [once](FanControlWire::Bytes data) { once->reply(data); };
    once.reset();
    if (call.selector == CalvaneFanControlHelper::statusSelector)
        exported->statusWithReply(std::move(reply));
    else if (call.selector == CalvaneFanControlHelper::applySelector)
        exported->apply(std::move(call.data), std::move(reply));
    else
        exported->heartbeat(call.session, std::move(reply));
    return true;
}

void ServingConnection::ended(const Error&) {
    std::shared_ptr<CalvaneFanControlHelper> exported;
    std::optional<ConnectionSlots::Slot> slot;
    {
        std::lock_guard guard(mutex_);
        exported.swap(exported_);
        slot.swap(slot_);
    }
}

}  // namespace calvane::xpc
