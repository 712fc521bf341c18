// Connections between processes in the manner of the Mac's XPC: Unix stream sockets carrying
// frames (Frame.hpp) of JSON envelopes, one reply per call, errors with a domain and a code,
// and peers named by the kernel and checked against a code-signing requirement before any of
// their messages reaches the exported object. Replies and handlers run on the connection's
// own thread, never through the main thread. A message naming a method the interface lacks
// (or none) closes the connection unanswered, as a real XPC peer does; a real method with
// unusable arguments is answered with an error and the connection stays.
//
// The calls carried are those of CalvaneFanControlHelper: the exported object on the serving
// side implements it, and proxies on the calling side forward it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "CalvaneCore/CalvaneFanControlHelper.hpp"

namespace calvane::xpc {

inline constexpr std::string_view cocoaErrorDomain = "NSCocoaErrorDomain";
inline constexpr std::string_view posixErrorDomain = "NSPOSIXErrorDomain";
// NSCocoaErrorDomain codes.
inline constexpr long connectionInterrupted = 4097;
inline constexpr long connectionInvalid = 4099;  // refused, unreachable, invalidated
inline constexpr long codeSigningRequirementFailure = 4102;

struct Error {
    std::string domain;
    long code = 0;
    std::string description;
    bool operator==(const Error&) const = default;
};

// The process on the other side, as the kernel names it (never as it names itself).
struct Peer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string executablePath;
};

class Listener;
class Connection;

// An anonymous listener's address, to make connections to it inside this process.
class Endpoint {
public:
    Endpoint() = default;
    explicit operator bool() const { return listener_.lock() != nullptr; }

private:
    friend class Listener;
    friend class Connection;
    friend class SocketListener;
    std::weak_ptr<Listener> listener_;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Calling side: a connection to the Mach service `name`. Privileged services are reached
    // through the service launcher's root-owned socket folder
    // ($CALVANE_LAUNCHER_DIR/services/<name>, default /run/calvane/launcher).
    static std::shared_ptr<Connection> toMachService(std::string name, bool privileged);
    // Calling side: a connection to an anonymous listener of this process.
    static std::shared_ptr<Connection> toEndpoint(const Endpoint& endpoint);

    virtual ~Connection() = default;

    // The code-signing requirement the peer must meet (CodeSigning's requirement text).
    // Serving side: the peer is checked at once; false when it fails (also when it was started
    // with a dynamic-loader override or is traced), and the connection is then closed without
    // delivering anything (the peer sees NSCocoaErrorDomain 4099). Before each later message
    // the peer must still be the process and program that met it: one that ran another
    // program (exec) or ended is closed unanswered.
    // Calling side: checked when the peer first answers, before anything is sent; a failed
    // check ends every call with NSCocoaErrorDomain 4102. Set it before `resume`.
    virtual bool setCodeSigningRequirement(std::string requirement) = 0;

    // Serving side: the object whose methods incoming calls reach, on this connection's thread.
    virtual void setExportedObject(std::shared_ptr<CalvaneFanControlHelper> object) = 0;

    // Called once each, on the connection's thread: interruption when the peer went away
    // (calling side: the service may come back and a new call reconnects), invalidation when
    // the connection is over for good. Frames read before a hang-up are delivered first.
    virtual void setInterruptionHandler(std::function<void()> handler) = 0;
    virtual void setInvalidationHandler(std::function<void()> handler) = 0;

    virtual void resume() = 0;
    virtual void invalidate() = 0;

    // The peer, once known (serving side: from accept; calling side: after the first frame).
    virtual std::optional<Peer> peer() const = 0;

    // Calling side. Every call made through a proxy ends exactly once: with its reply, or with
    // an error passed to `errorHandler` (the reply is then never called). Both run on the
    // connection's thread.
    virtual std::shared_ptr<CalvaneFanControlHelper> remoteObjectProxy(std::function<void(const Error&)> errorHandler) = 0;
    // The same, but each call blocks its caller until its reply or error has run; past
    // `limitSeconds` the call ends with NSPOSIXErrorDomain ETIMEDOUT.
    virtual std::shared_ptr<CalvaneFanControlHelper> synchronousRemoteObjectProxy(
        double limitSeconds, std::function<void(const Error&)> errorHandler) = 0;
};

class ListenerDelegate {
public:
    virtual ~ListenerDelegate() = default;
    // Called for each new connection whose peer the kernel named, never on the thread that
    // accepts: on an admission thread of the peer's user, one connection of a user at a time,
    // so a slow check of one user's peer delays no other user. Returning false closes it.
    virtual bool shouldAcceptNewConnection(const std::shared_ptr<Connection>& connection) = 0;
};

class Listener : public std::enable_shared_from_this<Listener> {
public:
    // The Mach-service listener of a daemon started by the service launcher: the listening
    // socket it passed as fd 3 (LISTEN_PID, LISTEN_FDS, LISTEN_FDNAMES and SO_ACCEPTCONN
    // checked; otherwise the listener accepts nothing).
    static std::shared_ptr<Listener> machService(std::string name);
    // A listener reachable only through its endpoint, inside this process.
    static std::shared_ptr<Listener> anonymous();

    virtual ~Listener() = default;
    virtual Endpoint endpoint() = 0;
    virtual void setDelegate(std::shared_ptr<ListenerDelegate> delegate) = 0;
    virtual void resume() = 0;
    // Stops accepting; connections already accepted go on. Waits for the listener's thread.
    virtual void invalidate() = 0;
};

namespace detail {
// The Mach-service listener over descriptor `fd` in place of 3 (tests), with the same checks.
std::shared_ptr<Listener> activatedListener(int fd, const std::string& name);
}  // namespace detail

}  // namespace calvane::xpc
