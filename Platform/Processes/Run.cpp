/*
 * Spawns a child whose standard output is a pipe, gathers what it writes until the pipe ends, then
 * reaps it and turns its wait status into the result. One deadline, set once the child has
 * started, spans both the reading and the waiting. Sending SIGTERM also sets a flag that both
 * loops look at: from then on they block until the pipe ends and the child is reaped.
 */
#include "Platform/Processes/Run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Files/Fd.hpp"

namespace calvane::proc {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Whole milliseconds, rounded down: with 0.4 ms left the answer is already 0, the same as for
    // a deadline that has passed.
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// The pointers lead into the strings' own storage, so `texts` must outlive them unchanged; the
// closing null marks the array's end for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (auto& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

std::optional<RunResult> run(const std::string& executable, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment, std::chrono::milliseconds limit) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
    Fd readEnd(ends[0]);
    Fd writeEnd(ends[1]);

    // Performed in the child in this order: the pipe must be copied to standard output before
    // everything from descriptor 3 up is closed.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    std::vector<std::string> argv{executable};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> envp = environment;
    auto argvPointers = pointers(argv);
    auto envpPointers = pointers(envp);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argvPointers.data(), envpPointers.data());
    ::posix_spawn_file_actions_destroy(&actions);
    // The pipe ends only when no write end is open, so keeping this one would leave the loop below
    // without an end of file.
    writeEnd.reset();
    if (spawned != 0) return std::nullopt;

    // Until this function reaps the child its id stays taken (a zombie keeps it), so a
    // signal sent before the reap cannot reach another process. The pidfd only serves to
    // wait for the exit without polling.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const auto deadline = Clock::now() + limit;
    bool signalled = false;
    auto endChild = [&] {
        if (!signalled) ::kill(pid, SIGTERM);
        signalled = true;
    };

    RunResult result;
    char buffer[16384];
    bool open = true;
    while (open) {
        pollfd p{readEnd.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, signalled ? -1 : millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            endChild();
            continue;
        }
        const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
        if (n > 0) result.output.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN)) open = false;
    }
    readEnd.reset();

    int status = 0;
    // The end of output is no proof of exit, since a child may close its output and run on;
    // WNOHANG then answers 0 and the deadline still applies.
    for (;;) {
        const pid_t waited = ::waitpid(pid, &status, signalled ? 0 : WNOHANG);
        if (waited == pid) break;
        if (waited < 0 && errno != EINTR) return std::nullopt;
        if (waited != 0) continue;
        if (millisecondsUntil(deadline) == 0) {
            endChild();
            continue;
        }
        // Without a pidfd, waitpid is asked again about every 5 ms.
        if (pidfd.get() >= 0) {
            pollfd p{pidfd.get(), POLLIN, 0};
            ::poll(&p, 1, millisecondsUntil(deadline));
        } else {
            ::usleep(5000);
        }
    }
    result.exitedNormally = WIFEXITED(status);
    result.exitStatus = result.exitedNormally ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace calvane::proc
