#include "Platform/Sockets/UnixSocket.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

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

Connection failure(int error) { return Connection{Fd(), error}; }

}  // namespace

Connection connectUnixSocket(const std::string& path, const ConnectOptions& options) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An empty path would name the abstract namespace; one cut at a NUL byte another file.
    if (path.empty()) return failure(ENOENT);
    if (path.size() >= sizeof address.sun_path) return failure(ENAMETOOLONG);
    if (path.find('\0') != std::string::npos) return failure(EINVAL);
    std::memcpy(address.sun_path, path.data(), path.size());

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
            return Connection{std::move(socket), 0};
        }
        const int error = errno;
        if (error != EINTR || (options.deadline && millisecondsLeft(*options.deadline) == 0)) return failure(error);
    }
}

}  // namespace calvane::sockets
