// For tests of readers and writers that must not hang on, or replace, a FIFO or a socket
// planted where a file belongs: plants them, and runs a reader beside a FIFO that has no
// writer, opening and closing a writer when the reader blocks on it so that the test fails
// instead of hanging.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>

#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::test {

// Makes a FIFO at `path`; true on success.
inline bool plantFIFO(const std::filesystem::path& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

// Binds a Unix socket at `path` and leaves its file there; true on success.
inline bool plantSocket(const std::filesystem::path& path) {
    const Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!fd || path.native().size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.native().size());
    return ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// Runs `read` and answers whether it returned within `limit` while the FIFO at `fifo` had
// no writer.
template <class Read>
bool returnsPromptlyBesideFIFO(const std::filesystem::path& fifo, Read&& read,
                               std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    auto done = std::async(std::launch::async, std::forward<Read>(read));
    if (done.wait_for(limit) == std::future_status::ready) {
        done.get();
        return true;
    }
    // Release the blocked reader: a writer that comes and goes gives it an end of file.
    while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        const Fd writer(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    done.get();
    return false;
}

}  // namespace calvane::test
