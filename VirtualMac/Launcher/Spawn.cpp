#include "VirtualMac/Launcher/Spawn.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::launcher {
namespace {

// Writes `value` in decimal at the end of `text` (async-signal-safe).
void appendDecimal(char* text, std::size_t capacity, long value) {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value > 0 && n < 23);
    std::size_t end = std::strlen(text);
    while (n > 0 && end + 1 < capacity) text[end++] = digits[--n];
    text[end] = '\0';
}

[[noreturn]] void fail(int log, const char* what) {
    const char* reason = std::strerror(errno);
    (void)!::write(log, "calvane-launcher: ", 18);
    (void)!::write(log, what, std::strlen(what));
    (void)!::write(log, ": ", 2);
    (void)!::write(log, reason, std::strlen(reason));
    (void)!::write(log, "\n", 1);
    ::_exit(127);
}

}  // namespace

std::variant<proc::Pidfd, std::string> spawn(const SpawnRequest& request) {
    // Everything the child needs is made before fork: after it only async-signal-safe calls.
    std::vector<std::string> strings = request.environment;
    strings.push_back("LISTEN_FDS=1");
    strings.push_back("LISTEN_FDNAMES=" + request.label);
    char listenPid[64] = "LISTEN_PID=";
    std::vector<char*> envp;
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(listenPid);
    envp.push_back(nullptr);
    std::string name = request.name;
    char* argv[] = {name.data(), nullptr};
    Fd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull) return std::string("Cannot open /dev/null: ") + std::strerror(errno);
    // The child execs only after the launcher has written one byte here; a launcher that
    // is gone before that closes the pipe and the child ends.
    int gateEnds[2];
    if (::pipe2(gateEnds, O_CLOEXEC) != 0) return std::string("Cannot make a pipe: ") + std::strerror(errno);
    Fd gateIn(gateEnds[0]), gateOut(gateEnds[1]);

    const pid_t launcher = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) return std::string("Cannot fork: ") + std::strerror(errno);
    if (pid == 0) {
        // The daemon ends with its launcher: SIGTERM hands the fans back. A launcher that
        // died before this point is seen as a new parent.
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != launcher) ::_exit(127);
        gateOut.reset();
        char go = 0;
        ssize_t got;
        while ((got = ::read(gateIn.get(), &go, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1) ::_exit(127);
        // Move the descriptors out of the way of 0 to 3 before placing them.
        const int program = ::fcntl(request.program, F_DUPFD_CLOEXEC, 10);
        const int listener = ::fcntl(request.listener, F_DUPFD_CLOEXEC, 10);
        const int log = ::fcntl(request.log, F_DUPFD_CLOEXEC, 10);
        const int null = ::fcntl(devNull.get(), F_DUPFD_CLOEXEC, 10);
        if (program < 0 || listener < 0 || log < 0 || null < 0) ::_exit(127);
        if (::dup2(null, 0) < 0 || ::dup2(log, 1) < 0 || ::dup2(log, 2) < 0 || ::dup2(listener, 3) < 0) fail(log, "dup2");
        ::close_range(4, ~0U, CLOSE_RANGE_CLOEXEC);

        sigset_t all;
        sigemptyset(&all);
        ::sigprocmask(SIG_SETMASK, &all, nullptr);
        for (int s = 1; s < NSIG; ++s)
            if (s != SIGKILL && s != SIGSTOP) ::signal(s, SIG_DFL);
        if (::setsid() < 0) fail(log, "setsid");
        if (::setgroups(0, nullptr) != 0) fail(log, "setgroups");
        if (::chdir("/") != 0) fail(log, "chdir");
        ::umask(022);
        appendDecimal(listenPid, sizeof(listenPid), static_cast<long>(::getpid()));
        ::execveat(program, "", argv, envp.data(), AT_EMPTY_PATH);
        fail(log, "execveat");
    }
    auto pidfd = proc::Pidfd::open(pid);
    if (!pidfd) {
        // Without a pidfd the launcher cannot watch it: stop it now rather than lose it.
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::string("Cannot take a pidfd for the daemon: ") + std::strerror(errno);
    }
    if (request.beforeExec) request.beforeExec(*pidfd);
    (void)!::write(gateOut.get(), "", 1);
    return std::move(*pidfd);
}

}  // namespace calvane::launcher
