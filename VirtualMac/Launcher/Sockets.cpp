#include "VirtualMac/Launcher/Sockets.hpp"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "Platform/Sockets/UnixSocket.hpp"

namespace calvane::launcher {

std::variant<Fd, std::string> listenAt(const std::string& path, mode_t mode) {
    // Checked before anything at the path is removed: cut at a NUL byte, it names another file.
    if (const int error = sockets::unixSocketPathError(path))
        return error == ENAMETOOLONG ? "The socket path is too long: " + path
                                     : "Cannot listen at " + path + ": " + std::strerror(error);
    ::unlink(path.c_str());
    // The launcher runs on one thread: nothing else makes files while the umask is changed.
    auto listener = sockets::listenUnixSocket(path, {mode, 64});
    if (!listener.socket) return "Cannot listen at " + path + ": " + std::strerror(listener.error);
    return std::move(listener.socket);
}

}  // namespace calvane::launcher
