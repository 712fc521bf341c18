// The socket under a connection, for either side: a Unix stream socket served by a thread of
// its own, which waits on the socket and a wake-up, reads frames and hands each to its side,
// writes without blocking what waits to be sent, closes a frame left unfinished past its
// deadline, and runs the closing handlers once. ServingConnection and CallingConnection are
// its two sides.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Files/Fd.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/XPC/Envelope.hpp"
#include "Platform/XPC/Frame.hpp"
#include "Platform/XPC/Socket.hpp"
#include "Platform/XPC/XPC.hpp"

namespace calvane::xpc {

namespace detail {
const Logger& connectionLog();
// NSCocoaErrorDomain 4099 with `description`.
Error invalid(std::string description);
}  // namespace detail

class Channel : public Connection {
public:
    ~Channel() override;

    void setInterruptionHandler(std::function<void()> handler) override;
    void setInvalidationHandler(std::function<void()> handler) override;
    void resume() override;
    void invalidate() override;
    std::optional<Peer> peer() const override;

protected:
    explicit Channel(Fd fd);

    // The side's part, on the channel's thread. Before the loop; false when it ended the
    // connection.
    virtual bool start() = 0;
    // Before each wait (a calling side may connect now); false when it ended the connection.
    virtual bool prepare() { return true; }
    // One whole frame; false when it ended the stream.
    virtual bool handleFrame(const std::string& payload) = 0;
    // What came with bytes of the stream: the sender's credentials and a passed descriptor.
    virtual void receivedWith(const std::optional<sock::Credentials>& credentials, Fd& passed) {
        (void)credentials;
        (void)passed;
    }
    // The stream ended (hang-up, protocol error, refusal): by default the connection ends.
    virtual void streamEnded(const Error& error, bool hangUp);
    // The connection ended with `error`: the side lets go of what it holds (outside the lock,
    // before the invalidation handler runs).
    virtual void ended(const Error& error) { (void)error; }

    // Ends the connection for good, once: closes the socket and runs the invalidation handler.
    void finish(const Error& error);
    void wake();
    // Queues a frame to send; past the bound on what waits, the connection ends as one whose
    // peer does not read.
    void queueFrame(std::string_view payload);
    // Starts the stream afresh (a calling side that reconnects): closes the socket, drops what
    // waited to be sent and what was read; the interruption handler, to run.
    std::function<void()> restartStream();
    // Sends one frame at once, as far as the socket takes it (a last word before closing).
    void sendNow(std::string_view payload);
    // Whether the channel's thread was started; with mutex_ held.
    bool threadStarted() const { return thread_.joinable(); }

    mutable std::mutex mutex_;
    Fd fd_;
    std::string out_;
    bool overflow_ = false;
    bool established_ = false;  // serving: greeted; calling: the server's greeting checked
    bool invalidateRequested_ = false;
    bool ended_ = false;
    std::optional<Peer> peer_;

private:
    enum class Read { open, closed };
    void run(std::shared_ptr<Channel> self);
    Read readAvailable();
    bool flush();

    const Fd wake_;
    bool resumed_ = false;
    bool invalidationDelivered_ = false;
    std::function<void()> interruptionHandler_;
    std::function<void()> invalidationHandler_;
    std::thread thread_;

    // Owned by the channel's thread.
    FrameReader reader_;
    std::optional<std::chrono::steady_clock::time_point> partialSince_;
};

}  // namespace calvane::xpc
