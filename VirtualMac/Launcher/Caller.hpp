// The process on the other end of a control connection, as the kernel names it: its
// credentials and a pidfd taken at accept (SO_PEERPIDFD where the kernel has it, else
// pidfd_open of the SO_PEERCRED pid), and its running executable.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include <sys/types.h>

#include "Platform/Processes/Pidfd.hpp"
#include "Platform/Files/Fd.hpp"

namespace calvane::launcher {

struct Caller {
    pid_t pid = 0;
    uid_t uid = 0;
    std::optional<proc::Pidfd> pidfd;  // absent when the process was already gone
};

// Nothing when the kernel names no peer.
std::optional<Caller> callerOf(int connection);

struct CallerProgram {
    Fd file;           // the executable the caller runs, opened through /proc
    std::string path;  // where it lies: the very file, checked by device and inode
};

// The caller's executable, read only while the pidfd shows the caller still alive, so a
// reused pid is never mistaken for it.
std::variant<CallerProgram, std::string> callerProgram(const Caller& caller);

}  // namespace calvane::launcher
