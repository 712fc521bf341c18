// For tests: the service launcher (root) with its state and sockets in private folders, its
// administrator's commands, and what `list` says of a daemon. Stopped with the object.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "Platform/Processes/Run.hpp"
#include "Platform/ServiceManagement/LauncherProtocol.hpp"
#include "Platform/Testing/ChildProcess.hpp"

namespace calvane::test {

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
        for (int i = 0; i < 500 && !ready(); ++i) std::this_thread::sleep_for(10ms);
    }

    bool ready() const { return std::filesystem::exists(launcher::controlSocketPath(runtime_)); }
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
