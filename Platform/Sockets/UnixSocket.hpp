// Unix-domain sockets by path: the one way the programs open a client connection to a local
// service or listen for one, with the path checked against what an address can hold and,
// where the caller gives one, a deadline for a listener whose queue is full.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <sys/types.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::sockets {

struct ConnectOptions {
    int type = SOCK_STREAM;  // or SOCK_DGRAM, SOCK_SEQPACKET
    // A stream connect waits while the listener's queue is full: until this time when
    // given, else for as long as the kernel lets it wait.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

// A socket, or the errno that tells why there is none.
struct Opened {
    Fd socket;
    int error = 0;
};

// 0 when `path` can be a socket's address, else why not: ENOENT when it is empty (it would
// name the abstract namespace), ENAMETOOLONG when an address cannot hold it, EINVAL when it
// has a NUL byte inside (cut there, it would name another file). For a caller that checks
// before it touches the file at `path`.
int unixSocketPathError(const std::string& path);

// A connected socket (close-on-exec, blocking, with no send timeout left over), or the errno:
// ENOENT for an empty path, ENAMETOOLONG for one an address cannot hold, EINVAL for one
// with a NUL byte inside, ETIMEDOUT when the deadline had passed before the attempt, and
// connect's own errno otherwise (EAGAIN when the deadline passed while it waited).
Opened connectUnixSocket(const std::string& path, const ConnectOptions& options = {});

// Whether a process listens at `path`: it takes a connection, or its queue stays full until
// `deadline` (a busy or stuck listener is still there).
bool someoneListens(const std::string& path, std::chrono::steady_clock::time_point deadline);

struct ListenOptions {
    // The socket file's permissions, made through the umask at bind and never changed by
    // path afterwards (the path could by then name something else); none keeps the umask's.
    // The umask is the process's: no other thread may make files meanwhile.
    std::optional<mode_t> mode;
    int backlog = SOMAXCONN;
};

// A non-blocking stream socket (close-on-exec) listening at `path`, or the errno: the path's
// as for connectUnixSocket, EADDRINUSE when something is there already (the caller decides
// what may be removed), and socket's, bind's or listen's own otherwise.
Opened listenUnixSocket(const std::string& path, const ListenOptions& options = {});

}  // namespace calvane::sockets
