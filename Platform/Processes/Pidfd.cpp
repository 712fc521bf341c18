/*
 * Opens, signals and waits on a process through its pidfd, with poll reporting the exit as
 * readability.
 */
#include "Platform/Processes/Pidfd.hpp"

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace calvane::proc {

std::optional<Pidfd> Pidfd::open(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return std::nullopt;
    return Pidfd(fd, pid);
}

std::optional<Pidfd> Pidfd::adopt(int fd, pid_t pid) {
    // From here on the returned object owns the descriptor and closes it.
    if (fd < 0) return std::nullopt;
    return Pidfd(fd, pid);
}

// A limit of zero makes this a single poll that does not block.
bool Pidfd::isAlive() const { return !waitForExit(std::chrono::milliseconds(0)); }

bool Pidfd::sendSignal(int signal) const {
    return ::syscall(SYS_pidfd_send_signal, fd_.get(), signal, nullptr, 0) == 0;
}

bool Pidfd::waitForExit(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        pollfd p{fd_.get(), POLLIN, 0};
        // Worked out afresh on each round, so interruptions by signals do not lengthen the wait. A
        // deadline passed by 3 ms gives -3, raised to 0 because poll takes a negative timeout as
        // no limit.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace calvane::proc
