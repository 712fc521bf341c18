// For tests: a child process with pipes on its standard input and output, sent SIGTERM when
// the object goes (and when the test process dies).
#pragma once

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <grp.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::test {

class ChildProcess {
public:
    // How to start it: as another user (uid and gid, no supplementary groups; the tests run
    // as root) and with further environment entries ("NAME=value", over inherited ones).
    struct Options {
        std::optional<uid_t> user;
        std::vector<std::string> environment;
    };

    // Starts `arguments` with pipes on its standard input and output.
    explicit ChildProcess(const std::vector<std::string>& arguments, const Options& options = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        Fd inRead(in[0]), inWrite(in[1]);
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        Fd outRead(out[0]), outWrite(out[1]);
        std::vector<std::string> environment = options.environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view inherited(*entry);
            bool replaced = false;
            for (const auto& e : options.environment) replaced = replaced || inherited.substr(0, inherited.find('=') + 1) == e.substr(0, e.find('=') + 1);
            if (!replaced) environment.emplace_back(inherited);
        }
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(inRead.get(), STDIN_FILENO);
            ::dup2(outWrite.get(), STDOUT_FILENO);
            if (options.user && (::setgroups(0, nullptr) != 0 || ::setresgid(*options.user, *options.user, *options.user) != 0 ||
                                 ::setresuid(*options.user, *options.user, *options.user) != 0))
                ::_exit(126);
            std::vector<char*> argv, envp;
            for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        input = std::move(inWrite);
        output = std::move(outRead);
    }
    // Its input ends first, then it is stopped; its output is closed last.
    ~ChildProcess() {
        input.reset();
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of output (without its line feed), or "" after `timeout`.
    std::string readLine(std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            if (const auto end = buffer.find('\n'); end != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return "";
            pollfd p{output.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char chunk[512];
            const ssize_t n = ::read(output.get(), chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void writeLine(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] const auto written = ::write(input.get(), text.data(), text.size());
    }

    pid_t pid = -1;
    Fd input, output;
    std::string buffer;
};

}  // namespace calvane::test
