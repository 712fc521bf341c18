#include "Platform/IOKit/SMCSocket.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include <poll.h>
#include <sys/socket.h>

#include "Platform/Sockets/UnixSocket.hpp"

namespace calvane {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, rounded up; 0 once it has passed.
int millisecondsLeft(SocketDeadline deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT_MAX));
}

// Waits until `fd` is ready for `events` (or has failed); false when the deadline passes.
bool waitFor(int fd, short events, SocketDeadline deadline) {
    for (;;) {
        const int left = millisecondsLeft(deadline);
        if (left == 0) return false;
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        return ready > 0;
    }
}

}  // namespace

std::string smcSocketPath() {
    const char* fromEnvironment = std::getenv("CALVANE_SMC_SOCKET");
    if (fromEnvironment && *fromEnvironment) return fromEnvironment;
    return defaultSMCSocketPath;
}

Fd connectToSMC(const std::string& path, SocketDeadline deadline) {
    return sockets::connectUnixSocket(path, {SOCK_STREAM, deadline}).socket;
}

bool peerHungUp(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) != 0;
}

namespace {

// Moves `size` bytes with `step` (a non-blocking send or receive), waiting for `events`
// between pieces until `deadline`, and before the first when `waitFirst`.
template <class Step>
bool transfer(int fd, std::size_t size, short events, SocketDeadline deadline, bool waitFirst, Step step) {
    if (waitFirst && !waitFor(fd, events, deadline)) return false;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = step(done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waitFor(fd, events, deadline)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

bool sendAll(int fd, const void* data, std::size_t size, SocketDeadline deadline) {
    const auto* p = static_cast<const char*>(data);
    return transfer(fd, size, POLLOUT, deadline, false,
                    [&](std::size_t done) { return ::send(fd, p + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

bool receiveAll(int fd, void* data, std::size_t size, SocketDeadline deadline) {
    auto* p = static_cast<char*>(data);
    // An answer is never there the moment its request has gone: wait first, not read first.
    return transfer(fd, size, POLLIN, deadline, true,
                    [&](std::size_t done) { return ::recv(fd, p + done, size - done, MSG_DONTWAIT); });
}

}  // namespace calvane
