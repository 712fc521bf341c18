#include "Platform/Sockets/UnixSocket.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>

namespace calvane::sockets {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up; 0 once it has passed.
int millisecondsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

Opened failure(int error) { return Opened{Fd(), error}; }

// Fills in the address of `path`; returns unixSocketPathError's answer.
int addressOf(const std::string& path, sockaddr_un& address) {
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    const int error = unixSocketPathError(path);
    if (error == 0) std::memcpy(address.sun_path, path.data(), path.size());
    return error;
}

}  // namespace

int unixSocketPathError(const std::string& path) {
    if (path.empty()) return ENOENT;
    if (path.size() >= sizeof sockaddr_un::sun_path) return ENAMETOOLONG;
    if (path.find('\0') != std::string::npos) return EINVAL;
    return 0;
}

Opened connectUnixSocket(const std::string& path, const ConnectOptions& options) {
    sockaddr_un address;
    if (const int error = addressOf(path, address)) return failure(error);

    Fd socket(::socket(AF_UNIX, options.type | SOCK_CLOEXEC, 0));
    if (!socket) return failure(errno);
    if (options.deadline) {
        // A Unix-domain connect waits while the listener's queue is full for at most the
        // send timeout; a non-blocking one could not be waited for.
        const int left = millisecondsLeft(*options.deadline);
        if (left == 0) return failure(ETIMEDOUT);
        timeval limit{};
        limit.tv_sec = static_cast<time_t>(left / 1000);
        limit.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
        if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return failure(errno);
    }
    for (;;) {
        if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // The timeout served the connect only: later sends wait as their callers choose.
            const timeval none{};
            if (options.deadline && ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) != 0)
                return failure(errno);
            return Opened{std::move(socket), 0};
        }
        const int error = errno;
        if (error != EINTR || (options.deadline && millisecondsLeft(*options.deadline) == 0)) return failure(error);
    }
}

bool someoneListens(const std::string& path, std::chrono::steady_clock::time_point deadline) {
    const Opened connection = connectUnixSocket(path, {SOCK_STREAM, deadline});
    return connection.socket || connection.error == EAGAIN;
}

Opened listenUnixSocket(const std::string& path, const ListenOptions& options) {
    sockaddr_un address;
    if (const int error = addressOf(path, address)) return failure(error);
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) return failure(errno);
    // bind makes the file with the umask's bits taken away: for this one call the umask
    // takes away exactly what the mode leaves out.
    const mode_t previous = options.mode ? ::umask(~*options.mode & 0777) : 0;
    const int bound = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    if (options.mode) ::umask(previous);
    if (bound != 0) return failure(bindError);
    if (::listen(socket.get(), options.backlog) != 0) return failure(errno);
    return Opened{std::move(socket), 0};
}

}  // namespace calvane::sockets
