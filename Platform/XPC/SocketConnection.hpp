// The one implementation of Connection: a Unix stream socket served by a thread of its own,
// which reads frames, hands calls to the exported object or replies to their callers, writes
// without blocking and runs the handlers.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/CodeSigning/ProcessImage.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/Processes/Pidfd.hpp"
#include "Platform/XPC/ConnectionSlots.hpp"
#include "Platform/XPC/Envelope.hpp"
#include "Platform/XPC/Frame.hpp"
#include "Platform/XPC/Socket.hpp"
#include "Platform/XPC/XPC.hpp"

namespace calvane::xpc {

using ErrorHandler = std::function<void(const Error&)>;

class SocketConnection final : public Connection {
public:
    enum class Role { serving, endpoint, machService };

    // Serving side: an accepted socket whose peer the kernel named, holding one of the
    // listener's slots until it ends.
    SocketConnection(Fd fd, Peer peer, std::optional<proc::Pidfd> pidfd, ConnectionSlots::Slot slot);
    // Calling side: the connected end of an in-process socket pair (none: the listener is gone),
    // or a Mach service reached by name on first use.
    SocketConnection(Role role, Fd fd, std::string serviceName, bool privileged);
    ~SocketConnection() override;

    bool setCodeSigningRequirement(std::string requirement) override;
    void setExportedObject(std::shared_ptr<CalvaneFanControlHelper> object) override;
    void setInterruptionHandler(std::function<void()> handler) override;
    void setInvalidationHandler(std::function<void()> handler) override;
    void resume() override;
    void invalidate() override;
    std::optional<Peer> peer() const override;
    std::shared_ptr<CalvaneFanControlHelper> remoteObjectProxy(ErrorHandler errorHandler) override;
    std::shared_ptr<CalvaneFanControlHelper> synchronousRemoteObjectProxy(double limitSeconds, ErrorHandler errorHandler) override;

    // Serving side: whether the peer failed the requirement.
    bool refused() const;
    // Serving side: turns the peer away (a refusal, then the socket closes) and ends this connection.
    void refuse();

    // Calling side: sends a call whose outcome reaches `reply` or `errorHandler`, exactly once.
    void send(envelope::Call call, CalvaneFanControlHelper::Reply reply, ErrorHandler errorHandler);
    // The same, waiting until the outcome ran or the limit passed (then ETIMEDOUT).
    void sendAndWait(envelope::Call call, double limitSeconds, CalvaneFanControlHelper::Reply reply, ErrorHandler errorHandler);

    // Serving side: queues the reply (or error) to call `id`.
    void queueReply(std::uint64_t id, const envelope::Bytes& data);
    void queueError(std::uint64_t id, const Error& error);

private:
    struct Pending {
        CalvaneFanControlHelper::Reply reply;
        ErrorHandler onError;
    };
    enum class Read { open, closed };

    // Queues a call; its id, or 0 when it already ended with an error.
    std::uint64_t enqueue(envelope::Call call, CalvaneFanControlHelper::Reply reply, ErrorHandler errorHandler);
    void run(std::shared_ptr<SocketConnection> self);
    void wake();
    void queueFrame(std::string_view payload, bool countsAsReply);
    bool connectNow();
    bool sendHello();
    Read readAvailable();
    bool handleServingFrame(const std::string& payload);
    // Serving side: whether the peer still runs the program that was verified; when not, why.
    std::optional<std::string> peerChanged();
    bool handleCallingFrame(const std::string& payload);
    std::optional<Error> verifyServer();
    bool flush();
    // The stream ended (hang-up, protocol error, refusal): a Mach service that answered before
    // is interrupted and may reconnect; anything else ends for good with `error`.
    void streamEnded(const Error& error, bool hangUp);
    void finish(const Error& error);
    void closeSocket();
    std::optional<std::uint64_t> cancel(std::uint64_t id);

    const Role role_;
    const std::string serviceName_;
    const bool privileged_ = false;
    const Fd wake_;

    mutable std::mutex mutex_;
    Fd fd_;
    std::string out_;
    bool overflow_ = false;
    bool established_ = false;  // serving: greeted; calling: the server's greeting checked
    bool resumed_ = false;
    bool invalidateRequested_ = false;
    bool ended_ = false;
    bool refused_ = false;
    bool invalidationDelivered_ = false;
    std::optional<std::string> requirement_;
    std::shared_ptr<CalvaneFanControlHelper> exported_;
    std::function<void()> interruptionHandler_;
    std::function<void()> invalidationHandler_;
    std::optional<Peer> peer_;
    std::optional<proc::Pidfd> pidfd_;
    std::optional<codesign::ProcessImage> verifiedImage_;  // serving: the peer when it met the requirement
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t nextId_ = 0;
    std::size_t callsInFlight_ = 0;
    std::optional<ConnectionSlots::Slot> slot_;
    std::thread thread_;

    // Owned by the connection's thread.
    FrameReader reader_;
    std::optional<std::chrono::steady_clock::time_point> partialSince_;
    bool receivedAny_ = false;
    std::optional<sock::Credentials> serverCredentials_;
    Fd serverExecutable_;
};

}  // namespace calvane::xpc
