// The serving side of a connection: an accepted socket whose peer the kernel named. The peer
// is checked against the requirement before anything of it is read, and before each of its
// messages it must still be the process and program that met it, with no tracer attached;
// calls reach the exported object on the channel's thread and their replies go back in any
// order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "Platform/CodeSigning/ProcessImage.hpp"
#include "Platform/Processes/Pidfd.hpp"
#include "Platform/XPC/Channel.hpp"
#include "Platform/XPC/ConnectionSlots.hpp"

namespace calvane::xpc {

class ServingConnection final : public Channel {
public:
    // Holds one of the listener's slots until it ends.
    ServingConnection(Fd fd, Peer peer, std::optional<proc::Pidfd> pidfd, ConnectionSlots::Slot slot);

    bool setCodeSigningRequirement(std::string requirement) override;
    void setExportedObject(std::shared_ptr<CalvaneFanControlHelper> object) override;
    void resume() override;
    // A serving side calls nothing: every call through its proxies ends with an error.
    std::shared_ptr<CalvaneFanControlHelper> remoteObjectProxy(std::function<void(const Error&)> errorHandler) override;
    std::shared_ptr<CalvaneFanControlHelper> synchronousRemoteObjectProxy(double limitSeconds,
                                                                          std::function<void(const Error&)> errorHandler) override;

    // Whether the peer failed the requirement.
    bool refused() const;
    // Turns the peer away (a refusal, then the socket closes) and ends this connection.
    void refuse();

    // Queues the reply (or error) to call `id`.
    void queueReply(std::uint64_t id, const envelope::Bytes& data);
    void queueError(std::uint64_t id, const Error& error);

private:
    bool start() override;
    bool handleFrame(const std::string& payload) override;
    void ended(const Error& error) override;
    bool sendHello();
    // Whether the peer still runs the program that was verified, untraced; when not, why.
    std::optional<std::string> peerChanged();
    void replied();

    const std::optional<proc::Pidfd> pidfd_;
    bool refused_ = false;
    std::string refusal_ = "The peer does not meet this connection's code-signing requirement.";  // what it is told
    std::optional<codesign::ProcessImage> verifiedImage_;  // the peer when it met the requirement
    std::shared_ptr<CalvaneFanControlHelper> exported_;
    std::size_t callsInFlight_ = 0;
    std::optional<ConnectionSlots::Slot> slot_;
};

}  // namespace calvane::xpc
