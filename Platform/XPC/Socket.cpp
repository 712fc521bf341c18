/*
 * Wraps the raw Unix-socket system calls that the connections stand on and turns each outcome into
 * a plain value: an optional, a byte count, a negative errno or an empty string. A calling side
 * turns a service name into a path and connects to it with credential passing already switched on;
 * the greeting sent by sendWithCredentials then arrives through receive, which unpacks its
 * ancillary data. Nothing is remembered between calls except the once flag around SIGPIPE.
 * Descriptors handed out by connectTo and in Received belong to the caller.
 */
#include "Platform/XPC/Socket.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::xpc::sock {

namespace {
#ifndef SO_PEERPIDFD
constexpr int SO_PEERPIDFD = 77;  // Linux 6.5
#endif
}  // namespace

std::optional<Credentials> peerCredentials(int fd) {
    struct ucred credentials {};
    socklen_t size = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) return std::nullopt;
    // The kernel reports pid 0 for a peer that this process's pid namespace cannot see, and no
    // /proc entry or pidfd could be had for it.
    if (credentials.pid <= 0) return std::nullopt;
    return Credentials{credentials.pid, credentials.uid, credentials.gid};
}

std::optional<proc::Pidfd> peerPidfd(int fd, pid_t pid) {
    int pidfd = -1;
    socklen_t size = sizeof pidfd;
    // The socket option yields a descriptor for the very process recorded at connect, so it is
    // tried first; opening by number names whichever process holds the pid at that moment.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &size) == 0 && pidfd >= 0) return proc::Pidfd::adopt(pidfd, pid);
    return proc::Pidfd::open(pid);
}

std::string executablePath(pid_t pid) {
    char target[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    // readlink adds no terminator and cuts a long target without saying so. A result that fills
    // the whole buffer may be cut, so it counts as unreadable.
    if (n <= 0 || n >= ssize_t(sizeof target)) return {};
    return std::string(target, std::size_t(n));
}

void ignoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

bool setNonBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool passCredentials(int fd) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0;
}

bool sendWithCredentials(int fd, std::string_view bytes, int passFd) {
    struct iovec vector {const_cast<char*>(bytes.data()), bytes.size()};
    // Aligned because the CMSG macros treat the bytes as headers, and zeroed because CMSG_NXTHDR
    // may look at the length field of a header not yet written.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred)) + CMSG_SPACE(sizeof(int))] = {};
    struct msghdr message {};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // The length covers just the headers filled in below. Counting the descriptor's space without
    // a descriptor would show the kernel a zeroed header, and it rejects the message with EINVAL.
    message.msg_controllen = CMSG_SPACE(sizeof(struct ucred)) + (passFd >= 0 ? CMSG_SPACE(sizeof(int)) : 0);
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_CREDENTIALS;
    header->cmsg_len = CMSG_LEN(sizeof(struct ucred));
    // The kernel verifies these against the sender: an unprivileged process can name no pid but
    // its own and no user or group it does not hold.
    const struct ucred own {::getpid(), ::geteuid(), ::getegid()};
    std::memcpy(CMSG_DATA(header), &own, sizeof own);
    if (passFd >= 0) {
        header = CMSG_NXTHDR(&message, header);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &passFd, sizeof passFd);
    }
    ssize_t sent;
    do {
        sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    // A short send counts as failure and is not continued, because the ancillary data has already
    // gone with the first part.
    return sent == ssize_t(bytes.size());
}

ssize_t sendSome(int fd, std::string_view bytes) {
    for (;;) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) return sent;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

Received receive(int fd, char* buffer, std::size_t size) {
    struct iovec vector {buffer, size};
    // Holds the credentials and eight descriptors; the kernel discards descriptors that do not
    // fit.
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(struct ucred)) + CMSG_SPACE(sizeof(int) * 8)];
    struct msghdr message {};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    Received received;
    do {
        // MSG_CMSG_CLOEXEC marks a passed descriptor as it arrives, so a program started by
        // another thread in the meantime cannot inherit it.
        received.count = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (received.count < 0 && errno == EINTR);
    if (received.count < 0) received.error = errno;
    if (received.count < 0) return received;
    for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET) continue;
        if (header->cmsg_type == SCM_CREDENTIALS && header->cmsg_len >= CMSG_LEN(sizeof(struct ucred))) {
            struct ucred credentials {};
            std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
            received.credentials = Credentials{credentials.pid, credentials.uid, credentials.gid};
        } else if (header->cmsg_type == SCM_RIGHTS) {
            // CMSG_LEN(0) is the size of the header alone. On a 64-bit system that is 16, so a
            // cmsg_len of 24 means (24 - 16) / 4 = 2 descriptors.
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int passed;
                std::memcpy(&passed, CMSG_DATA(header) + i * sizeof(int), sizeof passed);
                if (received.passedFd < 0)
                    received.passedFd = passed;
                else
                    Fd{passed}.reset();  // only one is taken
            }
        }
    }
    return received;
}

bool isServiceName(std::string_view name) {
    if (name.empty() || name.size() > 200 || name.front() == '.') return false;
    for (const char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

std::string machServicePath(std::string_view name) {
    if (!isServiceName(name)) return {};
    const char* folder = std::getenv("CALVANE_LAUNCHER_DIR");
    // A variable that is set but empty counts as unset; otherwise the path would start at
    // /services.
    std::string path = folder && *folder ? folder : "/run/calvane/launcher";
    return path + "/services/" + std::string(name);
}

int connectTo(const std::string& path) {
    struct sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // One byte must stay free for the terminating zero: sun_path holds 108 bytes on Linux, so 107
    // is the longest path taken. An empty path is turned away too, since a leading zero byte would
    // select the abstract namespace.
    if (path.empty() || path.size() >= sizeof address.sun_path) return -ENAMETOOLONG;
    std::memcpy(address.sun_path, path.data(), path.size());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return -errno;
    // Credentials must be asked for before the serving side's first frame can arrive.
    if (!passCredentials(fd.get()) || ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return -errno;
    // Ownership passes to the caller here. On the error returns above, -errno is computed before
    // the descriptor closes, so closing cannot change it.
    return fd.release();
}

// The tests run in order and the first that fails writes `problem`. The caller must pass it in
// empty, because success is judged by its still being empty.
int activatedSocket(int fd, std::string_view name, std::string& problem) {
    auto environment = [](const char* key) -> std::string_view {
        const char* value = std::getenv(key);
        return value ? value : "";
    };
    const std::string_view pid = environment("LISTEN_PID");
    const std::string_view count = environment("LISTEN_FDS");
    std::string_view names = environment("LISTEN_FDNAMES");
    // Takes the text before the first colon, so "a:b" gives "a"; without a colon find returns npos
    // and the whole string stays.
    names = names.substr(0, names.find(':'));
    int option = 0;
    socklen_t size = sizeof option;
    // The variables survive into child processes, so the pid tells a process they were meant for
    // from one that merely inherited them.
    if (pid != std::to_string(::getpid()))
        problem = "LISTEN_PID does not name this process";
    else if (count.empty() || count.find_first_not_of("0123456789") != std::string_view::npos || std::atoi(std::string(count).c_str()) < 1)
        problem = "LISTEN_FDS passes no socket";
    else if (names != name)
        problem = "LISTEN_FDNAMES does not name the service " + std::string(name);
    else if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &option, &size) != 0 || option != 1)
        problem = "descriptor " + std::to_string(fd) + " is not a listening socket";
    else if (size = sizeof option; ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &option, &size) != 0 || option != SOCK_STREAM)
        problem = "descriptor " + std::to_string(fd) + " is not a stream socket";
    else if (size = sizeof option; ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &option, &size) != 0 || option != AF_UNIX)
        problem = "descriptor " + std::to_string(fd) + " is not a Unix socket";
    if (!problem.empty()) return -1;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    setNonBlocking(fd);
    return fd;
}

}  // namespace calvane::xpc::sock
