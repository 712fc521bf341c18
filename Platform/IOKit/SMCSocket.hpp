// Where the virtual Mac's SMC listens, and the small Unix-socket helpers its clients share.
// Every wait has a deadline: a peer that answers slowly, a byte at a time, or not at all
// costs a caller no more than the time it allowed for the whole exchange.
#pragma once

#include <chrono>
#include <string>

#include "Platform/Files/Fd.hpp"

namespace calvane {

// Used when CALVANE_SMC_SOCKET is unset or empty.
inline constexpr const char* defaultSMCSocketPath = "/run/calvane/smc.sock";

// The longest one request to the SMC (connecting, sending and receiving) may take.
inline constexpr std::chrono::milliseconds smcRequestTimeout{2000};

using SocketDeadline = std::chrono::steady_clock::time_point;

// The SMC socket path: CALVANE_SMC_SOCKET, else defaultSMCSocketPath.
std::string smcSocketPath();

// A connected stream socket to the SMC at `path` (sockets::connectUnixSocket's), or none when
// nothing listens there, the path cannot be an address or the listener does not take the
// connection before `deadline`.
Fd connectToSMC(const std::string& path,
                SocketDeadline deadline = std::chrono::steady_clock::now() + smcRequestTimeout);

// True when an idle connection to the SMC has something to read, which on a connection the
// SMC only ever answers on means it has been closed (the SMC stopped or restarted). Does
// not wait.
bool peerHungUp(int fd);

// Sends all of `size` bytes (no SIGPIPE) / receives exactly `size` bytes, retrying after
// signals. False on an error, the peer closing first, or `deadline` passing first: the
// deadline holds for the whole transfer, not for each piece of it.
bool sendAll(int fd, const void* data, std::size_t size,
             SocketDeadline deadline = std::chrono::steady_clock::now() + smcRequestTimeout);
bool receiveAll(int fd, void* data, std::size_t size,
                SocketDeadline deadline = std::chrono::steady_clock::now() + smcRequestTimeout);

}  // namespace calvane
