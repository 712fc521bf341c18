#include "VirtualMac/Launcher/Sockets.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace calvane::launcher {
namespace {

std::optional<sockaddr_un> addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) return std::nullopt;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

}  // namespace

std::variant<Fd, std::string> listenAt(const std::string& path, mode_t mode) {
    const auto address = addressOf(path);
    if (!address) return "The socket path is too long: " + path;
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) return std::string("Cannot make a socket: ") + std::strerror(errno);
    ::unlink(path.c_str());
    // bind makes the file with the umask's bits taken away: the umask, for this one call,
    // takes away exactly what `mode` leaves out. The launcher runs on one thread.
    const mode_t previous = ::umask(~mode & 0777);
    const int bound = ::bind(s.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address));
    const int bindError = errno;
    ::umask(previous);
    if (bound != 0) return "Cannot bind " + path + ": " + std::strerror(bindError);
    if (::listen(s.get(), 64) != 0) return "Cannot listen at " + path + ": " + std::strerror(errno);
    return s;
}

bool someoneListens(const std::string& path) {
    const auto address = addressOf(path);
    if (!address) return false;
    const Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    return s && ::connect(s.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0;
}

}  // namespace calvane::launcher
