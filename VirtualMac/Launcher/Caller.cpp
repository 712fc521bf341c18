/*
 * Identifies the peer of a connected socket and opens the program it runs. callerOf takes pid,
 * user and pidfd from the connection, and callerProgram uses them to open the executable through
 * /proc.
 */
#include "VirtualMac/Launcher/Caller.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "Platform/Files/SmallFiles.hpp"
#include "Platform/XPC/Socket.hpp"

namespace calvane::launcher {

std::optional<Caller> callerOf(int connection) {
    const auto credentials = xpc::sock::peerCredentials(connection);
    if (!credentials) return std::nullopt;
    return Caller{credentials->pid, credentials->uid, xpc::sock::peerPidfd(connection, credentials->pid)};
}

std::variant<CallerProgram, std::string> callerProgram(const Caller& caller) {
    if (!caller.pidfd) return std::string("The calling process is gone.");
    const std::string proc = "/proc/" + std::to_string(caller.pid) + "/exe";
    CallerProgram program{Fd(::open(proc.c_str(), O_RDONLY | O_CLOEXEC)), ""};
    if (!program.file) return "Cannot open the caller's executable: " + std::string(std::strerror(errno));
    const auto path = files::readLink(proc);
    if (!path) return std::string("Cannot read the caller's executable path.");
    program.path = *path;
    struct stat running {}, named {};
    // An executable that was replaced since it started has another inode at the same path and is
    // refused here.
    if (::fstat(program.file.get(), &running) != 0 || ::stat(program.path.c_str(), &named) != 0 ||
        running.st_dev != named.st_dev || running.st_ino != named.st_ino)
        return "The caller's executable is no longer at " + program.path + ".";
    // Asked last: a process still alive now held its pid during the /proc reads above, so they
    // were about it.
    if (!caller.pidfd->isAlive()) return std::string("The calling process is gone.");
    return program;
}

}  // namespace calvane::launcher
