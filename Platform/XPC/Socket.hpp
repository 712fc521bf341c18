// The Unix-socket work under the connections: peers named by the kernel, the serving side's
// first frame with its credentials, non-blocking sends that never raise SIGPIPE, service
// socket paths and the socket a launcher passes in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "Platform/Processes/Pidfd.hpp"

namespace calvane::xpc::sock {

struct Credentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The process at the other end of a connected socket, as the kernel recorded it at connect.
std::optional<Credentials> peerCredentials(int fd);
// A pidfd for that process: SO_PEERPIDFD where the kernel has it, else pidfd_open of its pid.
std::optional<proc::Pidfd> peerPidfd(int fd, pid_t pid);
// The executable path of a process (/proc/PID/exe), empty when it cannot be read.
std::string executablePath(pid_t pid);

// Ignores SIGPIPE for the whole process, once.
void ignoreSigpipe();
bool setNonBlocking(int fd);
// Asks the kernel to attach the sender's credentials to what this socket receives.
bool passCredentials(int fd);

// Sends all of `bytes` with this process's SCM_CREDENTIALS and, when passFd >= 0, that
// descriptor; false unless everything went at once.
bool sendWithCredentials(int fd, std::string_view bytes, int passFd);
// A non-blocking send; the bytes sent, 0 when the socket is full, -1 when it failed.
ssize_t sendSome(int fd, std::string_view bytes);

struct Received {
    ssize_t count = 0;  // bytes; 0 at end of stream; -1 on error (see error)
    int error = 0;
    std::optional<Credentials> credentials;
    int passedFd = -1;  // a descriptor that came with the bytes (the caller owns it)
};
// A non-blocking receive that also takes credentials and at most one passed descriptor
// (any further ones are closed).
Received receive(int fd, char* buffer, std::size_t size);

// Service names are reverse-DNS names: letters, digits, '-', '_' and '.', not starting with
// '.', at most 200 characters, so a name can never point elsewhere in the file system.
bool isServiceName(std::string_view name);
// $CALVANE_LAUNCHER_DIR/services/<name> (default /run/calvane/launcher); empty for a bad name.
std::string machServicePath(std::string_view name);
// A non-blocking connection to the socket at `path`, or -errno.
int connectTo(const std::string& path);

// `fd` when it is the listening stream socket a launcher passed for `name` (LISTEN_PID is this
// process, LISTEN_FDS counts it, LISTEN_FDNAMES names it first and SO_ACCEPTCONN is set);
// otherwise -1 with `problem` saying why.
int activatedSocket(int fd, std::string_view name, std::string& problem);

}  // namespace calvane::xpc::sock
