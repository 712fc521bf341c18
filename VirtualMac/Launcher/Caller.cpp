#include "VirtualMac/Launcher/Caller.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "Platform/Files/SmallFiles.hpp"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace calvane::launcher {

std::optional<Caller> callerOf(int connection) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.pid <= 0)
        return std::nullopt;
    Caller caller{credentials.pid, credentials.uid, std::nullopt};
    int pidfd = -1;
    length = sizeof(pidfd);
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0)
        caller.pidfd = proc::Pidfd::adopt(pidfd, credentials.pid);
    else
        caller.pidfd = proc::Pidfd::open(credentials.pid);
    return caller;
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
    if (::fstat(program.file.get(), &running) != 0 || ::stat(program.path.c_str(), &named) != 0 ||
        running.st_dev != named.st_dev || running.st_ino != named.st_ino)
        return "The caller's executable is no longer at " + program.path + ".";
    if (!caller.pidfd->isAlive()) return std::string("The calling process is gone.");
    return program;
}

}  // namespace calvane::launcher
