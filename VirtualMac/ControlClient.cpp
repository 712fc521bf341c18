#include "VirtualMac/ControlClient.hpp"

#include <unistd.h>

#include "Platform/IOKit/SMCSocket.hpp"
#include "VirtualMac/Server.hpp"

namespace calvane::virtualmac {

std::optional<std::string> sendControl(const std::string& socketPath, const std::string& command) {
    if (command.find('\n') != std::string::npos) return std::nullopt;
    const int fd = connectUnixSocket(controlPathForSocket(socketPath));
    if (fd < 0) return std::nullopt;
    const std::string line = command + "\n";
    std::optional<std::string> answer;
    if (sendAll(fd, line.data(), line.size())) {
        std::string reply;
        char c;
        while (reply.size() < 1024 && receiveAll(fd, &c, 1) && c != '\n') reply += c;
        if (c == '\n') answer = reply;
    }
    ::close(fd);
    return answer;
}

}  // namespace calvane::virtualmac
