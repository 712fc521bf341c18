// The calling side of a connection: to an anonymous listener of this process (the connected
// end of a socket pair) or to a Mach service reached by name on first use. Before anything is
// sent, the server's greeting is checked: its credentials (root for a privileged service) and
// its program against the requirement. Each call ends exactly once, with its reply or an
// error; a Mach service that goes away interrupts the calls it had, and the next reconnects.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "Platform/XPC/Channel.hpp"

namespace calvane::xpc {

using ErrorHandler = std::function<void(const Error&)>;

class CallingConnection final : public Channel {
public:
    enum class To { endpoint, machService };
    // `fd`: the connected end of an in-process socket pair (none: the listener is gone); none
    // for a Mach service, which is reached on the first call.
    CallingConnection(To to, Fd fd, std::string serviceName, bool privileged);

    bool setCodeSigningRequirement(std::string requirement) override;
    // The calling side exports nothing: the object is not used.
    void setExportedObject(std::shared_ptr<CalvaneFanControlHelper> object) override;
    std::shared_ptr<CalvaneFanControlHelper> remoteObjectProxy(ErrorHandler errorHandler) override;
    std::shared_ptr<CalvaneFanControlHelper> synchronousRemoteObjectProxy(double limitSeconds, ErrorHandler errorHandler) override;

    // Sends a call whose outcome reaches `reply` or `errorHandler`, exactly once.
    void send(envelope::Call call, CalvaneFanControlHelper::Reply reply, ErrorHandler errorHandler);
    // The same, waiting until the outcome ran or the limit passed (then ETIMEDOUT).
    void sendAndWait(envelope::Call call, double limitSeconds, CalvaneFanControlHelper::Reply reply, ErrorHandler errorHandler);

private:
    struct Pending {
        CalvaneFanControlHelper::Reply reply;
        ErrorHandler onError;
    };

    bool start() override;
    bool prepare() override;
    bool handleFrame(const std::string& payload) override;
    void receivedWith(const std::optional<sock::Credentials>& credentials, Fd& passed) override;
    void streamEnded(const Error& error, bool hangUp) override;
    void ended(const Error& error) override;

    // Queues a call; its id, or 0 when it already ended with an error.
    std::uint64_t enqueue(envelope::Call call, CalvaneFanControlHelper::Reply reply, ErrorHandler errorHandler);
    std::optional<std::uint64_t> cancel(std::uint64_t id);
    bool connectNow();
    std::optional<Error> verifyServer();

    const To to_;
    const std::string serviceName_;
    const bool privileged_;
    std::optional<std::string> requirement_;
    std::map<std::uint64_t, Pending> pending_;
    std::uint64_t nextId_ = 0;

    // Owned by the channel's thread.
    bool receivedAny_ = false;
    std::optional<sock::Credentials> serverCredentials_;
    Fd serverExecutable_;
};

}  // namespace calvane::xpc
