// For tests: the service launcher (root) with its state and sockets in private folders, its
// administrator's commands, and what `list` says of a daemon. Stopped with the object; a
// new object on the same folder starts a launcher again over the same state.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "Platform/Files/Fd.hpp"
#include "Platform/Processes/Run.hpp"
#include "Platform/ServiceManagement/LauncherProtocol.hpp"
#include "Platform/Testing/ChildProcess.hpp"

namespace calvane::test {

// The processes that run `program` (a daemon's executable), by /proc/PID/exe.
inline std::vector<int> processesRunning(const std::filesystem::path& program) {
    std::vector<int> pids;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code unreadable;
        if (std::filesystem::read_symlink(it->path() / "exe", unreadable) == program) pids.push_back(std::stoi(name));
    }
    return pids;
}

class LauncherProcess {
public:
    // `program` is calvane-launcher; its state goes to `folder`/state and its sockets to
    // `folder`/launcher (reachable by every user); daemons get `smcSocket` and `systemBus`.
    LauncherProcess(std::string program, const std::filesystem::path& folder, const std::string& smcSocket,
                    const std::string& systemBus)
        : program_(std::move(program)), runtime_((folder / "launcher").string()) {
        using namespace std::chrono_literals;
        std::filesystem::create_directories(runtime_);
        ::chmod(runtime_.c_str(), 0755);
        process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            program_, "--state-dir", (folder / "state").string(), "--runtime-dir", runtime_, "--smc-socket",
            smcSocket, "--system-bus", systemBus});
        // A control socket left by a launcher that was killed is refused until this one listens.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!ready() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    }

    // Whether the launcher accepts connections on its control socket.
    bool ready() const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", launcher::controlSocketPath(runtime_).c_str());
        const Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        return s && ::connect(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }
    // The launcher's process id, and a signal to it alone.
    pid_t pid() const { return process_->pid; }
    void signal(int number) const { ::kill(process_->pid, number); }
    // Its socket folder (CALVANE_LAUNCHER_DIR for its clients).
    const std::string& runtime() const { return runtime_; }

    // An administrator's command (`approve LABEL`, `list`) on this launcher: its output.
    std::string command(std::vector<std::string> arguments) const {
        using namespace std::chrono_literals;
        arguments.insert(arguments.end(), {"--runtime-dir", runtime_});
        const auto result = proc::run(program_, arguments, {}, 20s);
        return result ? result->output : "<failed>";
    }
    std::string list() const { return command({"list"}); }
    std::string approve(const std::string& label) const { return command({"approve", label}); }

    // The state `list` gives `label` ("requiresApproval", "enabled"), empty when unregistered.
    std::string state(const std::string& label) const {
        std::smatch match;
        const auto text = list();
        if (!std::regex_search(text, match, std::regex("(^|\n)" + std::regex_replace(label, std::regex("\\."), "\\.") +
                                                       "\t([A-Za-z]+)")))
            return "";
        return match[2];
    }
    // The pid of a daemon `list` shows running.
    std::optional<int> daemonPid() const {
        std::smatch match;
        const auto text = list();
        if (!std::regex_search(text, match, std::regex("running as pid ([0-9]+)"))) return std::nullopt;
        return std::stoi(match[1]);
    }

private:
    std::string program_, runtime_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace calvane::test
