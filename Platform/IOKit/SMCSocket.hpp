// Where the virtual Mac's SMC listens, and the small Unix-socket helpers its clients share.
#pragma once

#include <chrono>
#include <string>

namespace calvane {

// Used when CALVANE_SMC_SOCKET is unset or empty.
inline constexpr const char* defaultSMCSocketPath = "/run/calvane/smc.sock";

// The SMC socket path: CALVANE_SMC_SOCKET, else defaultSMCSocketPath.
std::string smcSocketPath();

// A connected, blocking stream socket to `path` (close-on-exec, with send and receive
// timeouts of `timeout`), or -1 when nothing listens there or the path is too long.
int connectUnixSocket(const std::string& path, std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

// Sends all of `size` bytes (no SIGPIPE) / receives exactly `size` bytes, retrying after
// signals. False on an error, a timeout or the peer closing first.
bool sendAll(int fd, const void* data, std::size_t size);
bool receiveAll(int fd, void* data, std::size_t size);

}  // namespace calvane
