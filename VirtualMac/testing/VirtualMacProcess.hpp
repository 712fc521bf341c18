// For tests: the virtual-Mac program started on a socket in a fresh private folder and
// stopped with SIGTERM when done, so tests can run side by side and leave nothing running.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Kernel/SystemFacts.hpp"

namespace calvane::testing {

struct VirtualMacProcess {
    std::string directory, socket;
    pid_t pid = -1;

    // `program` is the virtual-Mac executable; `extra` are further options (such as
    // "--load", "1" for a scripted full load).
    VirtualMacProcess(const std::string& program, const std::string& profile, std::vector<std::string> extra = {}) {
        using namespace std::chrono_literals;
        char pattern[] = "/tmp/calvane-it-XXXXXX";
        if (!::mkdtemp(pattern)) return;
        directory = pattern;
        ::chmod(directory.c_str(), 0755);  // reachable by unprivileged children
        socket = directory + "/smc.sock";
        std::vector<std::string> args{program, "--profile", profile, "--socket", socket};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid = -1;
        for (int i = 0; i < 500 && pid > 0 && !std::filesystem::exists(factsPathForSocket(socket)); ++i)
            std::this_thread::sleep_for(10ms);
    }

    // The exit status after SIGTERM, or -1.
    int stop() {
        using namespace std::chrono_literals;
        if (pid <= 0) return -1;
        ::kill(pid, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        pid = -1;
        return -1;
    }

    ~VirtualMacProcess() {
        stop();
        if (!directory.empty()) std::filesystem::remove_all(directory);
    }

    VirtualMacProcess(const VirtualMacProcess&) = delete;
    VirtualMacProcess& operator=(const VirtualMacProcess&) = delete;
};

}  // namespace calvane::testing
