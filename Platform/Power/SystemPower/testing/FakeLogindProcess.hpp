// For tests: a private dbus-daemon in a fresh folder with calvane-fake-logind serving on it;
// both end with the object (and with the test process). `address` is the bus to point
// DBUS_SYSTEM_BUS_ADDRESS at; `command` sends one line and returns the answer line.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Testing/TemporaryFolder.hpp"

namespace calvane::test {

class ChildProcess {
public:
    // Starts `arguments` with pipes on its standard input and output.
    explicit ChildProcess(const std::vector<std::string>& arguments) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            std::vector<char*> argv;
            for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = out[0];
    }
    ~ChildProcess() {
        if (input >= 0) ::close(input);
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        if (output >= 0) ::close(output);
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
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char chunk[512];
            const ssize_t n = ::read(output, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }
    void writeLine(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] const auto written = ::write(input, text.data(), text.size());
    }

    pid_t pid = -1;
    int input = -1, output = -1;
    std::string buffer;
};

class FakeLogindProcess {
public:
    // `fakeLogind` is the calvane-fake-logind program; `delay` logind's delay limit.
    explicit FakeLogindProcess(const std::string& fakeLogind, double delay = 5) {
        const auto config = folder.path() / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << (folder.path() / "bus").string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/><allow user=\"*\"/>"
                                 "</policy></busconfig>\n";
        bus = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address"});
        address = bus->readLine();
        if (address.empty()) return;
        logind = std::make_unique<ChildProcess>(std::vector<std::string>{fakeLogind, address, std::to_string(delay)});
        ready = logind->readLine() == "ready";
    }

    std::string command(const std::string& line) {
        logind->writeLine(line);
        return logind->readLine();
    }

    TemporaryFolder folder;
    std::unique_ptr<ChildProcess> bus, logind;
    std::string address;
    bool ready = false;
};

}  // namespace calvane::test
