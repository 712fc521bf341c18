// A process named by a pidfd: once taken, signals reach that process or none, even after
// its pid is reused by another.
#pragma once

#include <chrono>
#include <optional>

#include <sys/types.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::proc {

class Pidfd {
public:
    // A pidfd for `pid`; nothing when the process is gone or the kernel has no pidfds.
    static std::optional<Pidfd> open(pid_t pid);
    // Takes ownership of a pidfd made elsewhere (SO_PEERPIDFD, clone); nothing for fd < 0.
    static std::optional<Pidfd> adopt(int fd, pid_t pid);

    int fd() const { return fd_.get(); }
    pid_t pid() const { return pid_; }

    // False once the process has exited (the pidfd turns readable then).
    bool isAlive() const;
    // Sends `signal` to this process only; false when it has exited or cannot be signalled.
    bool sendSignal(int signal) const;
    // Waits up to `limit` for the process to exit; true when it has.
    bool waitForExit(std::chrono::milliseconds limit) const;

private:
    Pidfd(int fd, pid_t pid) : fd_(fd), pid_(pid) {}
    Fd fd_;
    pid_t pid_ = 0;
};

}  // namespace calvane::proc
