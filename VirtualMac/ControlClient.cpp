/*
 * Makes one request over a Unix stream socket: connect, send the command as a line, read one line
 * back. A single deadline fixed at entry covers all three steps, so time spent waiting for the
 * socket leaves less for the answer.
 */
#include "VirtualMac/ControlClient.hpp"

#include <cerrno>
#include <chrono>
#include <thread>

#include "Platform/IOKit/SMCSocket.hpp"
#include "Platform/Sockets/UnixSocket.hpp"
#include "VirtualMac/Server.hpp"

namespace calvane::virtualmac {

std::optional<std::string> sendControl(const std::string& socketPath, const std::string& command) {
    if (command.find('\n') != std::string::npos) return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + smcRequestTimeout;
    // A virtual Mac started a moment ago (in the background, say) may not listen yet: its
    // socket gets a second to appear.
    const std::string controlPath = controlPathForSocket(socketPath);
    sockets::Opened connection;
    while (!(connection = sockets::connectUnixSocket(controlPath, {SOCK_STREAM, deadline})).socket) {
        // Only a missing socket file or a refused connection is retried, and only in the first
        // second; other errors end the call at once.
        if ((connection.error != ENOENT && connection.error != ECONNREFUSED) || std::chrono::steady_clock::now() >= start + std::chrono::seconds(1))
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const int fd = connection.socket.get();
    const std::string line = command + "\n";
    std::optional<std::string> answer;
    if (sendAll(fd, line.data(), line.size(), deadline)) {
        std::string reply;
        char c = 0;
        while (reply.size() < 1024 && receiveAll(fd, &c, 1, deadline) && c != '\n') reply += c;
        // A reply cut off by a failed read or by the 1024-byte limit has no newline and is
        // dropped.
        if (c == '\n') answer = reply;
    }
    return answer;
}

}  // namespace calvane::virtualmac
