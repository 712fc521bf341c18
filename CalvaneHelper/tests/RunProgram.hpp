// Runs a program to its end for a test: its standard output and error, its exit status,
// optionally as another user and with variables added to the environment.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Testing/Pipe.hpp"

namespace calvane::test {

struct ProgramResult {
    std::string out, err;
    int status = -1;  // the exit status, or -1 when it did not exit normally
};

inline ProgramResult runProgram(const std::vector<std::string>& arguments,
                                const std::vector<std::string>& environment = {},
                                std::optional<uid_t> user = std::nullopt) {
    Pipe pipes[2];  // standard output, standard error
    if (!pipes[0] || !pipes[1]) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipes[0].writing.get(), STDOUT_FILENO);
        ::dup2(pipes[1].writing.get(), STDERR_FILENO);
        for (const auto& variable : environment) ::putenv(const_cast<char*>(variable.c_str()));
        if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(125);
        std::vector<char*> argv;
        for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    for (auto& pipe : pipes) pipe.writing.reset();
    ProgramResult result;
    pollfd fds[2] = {{pipes[0].reading.get(), POLLIN, 0}, {pipes[1].reading.get(), POLLIN, 0}};
    int open = 2;
    while (open > 0 && ::poll(fds, 2, 30000) > 0) {
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n <= 0) {
                pipes[i].reading.reset();
                fds[i].fd = -1;
                --open;
            } else {
                (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    // Closed before the wait: a program still writing then fails rather than blocks.
    for (auto& pipe : pipes) pipe.reading.reset();
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace calvane::test
