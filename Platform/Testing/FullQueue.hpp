// For tests: a listener whose queue is full, so that the next connect to it must wait.
#pragma once

#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::test {

// Non-blocking connections to `path` until its listener's queue is full.
inline std::vector<Fd> fillQueue(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    std::vector<Fd> held;
    for (int i = 0; i < 4096; ++i) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
        held.push_back(std::move(fd));
    }
    return held;
}

}  // namespace calvane::test
