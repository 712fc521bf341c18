// Connecting to a Unix-domain socket by its path: the one way the programs open a client
// connection to a local service, with the path checked against what an address can hold
// and, where the caller gives one, a deadline for a listener whose queue is full.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <sys/socket.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::sockets {

struct ConnectOptions {
    int type = SOCK_STREAM;  // or SOCK_DGRAM, SOCK_SEQPACKET
    // A stream connect waits while the listener's queue is full: until this time when
    // given, else for as long as the kernel lets it wait.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// A connected socket (close-on-exec, blocking, with no send timeout left over), or the errno that tells why there is none:
// ENOENT for an empty path, ENAMETOOLONG for one an address cannot hold, EINVAL for one
// with a NUL byte inside, ETIMEDOUT when the deadline had passed before the attempt, and
// connect's own errno otherwise (EAGAIN when the deadline passed while it waited).
struct Connection {
    Fd socket;
    int error = 0;
};
Connection connectUnixSocket(const std::string& path, const ConnectOptions& options = {});

}  // namespace calvane::sockets
