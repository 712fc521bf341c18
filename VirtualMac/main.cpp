// calvane-virtual-mac: plays a Mac's SMC on Linux.
//   calvane-virtual-mac [--profile NAME] [--socket PATH] [--load FRACTION|host] [--gpu-load FRACTION]
//   calvane-virtual-mac control [--socket PATH] COMMAND...
//   calvane-virtual-mac --list-profiles
// The socket defaults to CALVANE_SMC_SOCKET, else /run/calvane/smc.sock.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "Platform/IOKit/SMCSocket.hpp"
#include "VirtualMac/ControlClient.hpp"
#include "VirtualMac/HostLoad.hpp"
#include "VirtualMac/Profiles.hpp"
#include "VirtualMac/Server.hpp"
#include "VirtualMac/VirtualSMC.hpp"

using namespace calvane;
using namespace calvane::virtualmac;

namespace {

// A signal handler gets no context argument, so it reaches the server through this pointer. It is
// null whenever there is no server to stop, which turns a signal at that moment into a no-op.
Server* runningServer = nullptr;

void onStopSignal(int) {
    if (runningServer) runningServer->stop();
}

// Returns the exit status so that main can write `return usage()`. An unknown profile and a
// refused start load end with the same 64, while failures at run time end with 1.
int usage() {
    std::fprintf(stderr,
                 "usage: calvane-virtual-mac [--profile NAME] [--socket PATH] [--load FRACTION|host] [--gpu-load FRACTION]\n"
                 "       calvane-virtual-mac control [--socket PATH] COMMAND...\n"
                 "       calvane-virtual-mac --list-profiles\n");
    return 64;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string profileName = "laptop", socketPath = smcSocketPath(), load = "host", gpuLoad;
    bool controlMode = !args.empty() && args[0] == "control";
    std::string command;
    // Control mode starts at 1 to skip the word "control". Its remaining words are joined with
    // single spaces, so `control load 0.5` gives "load 0.5". An option that lacks its value fails
    // the hasValue test and falls through to usage().
    for (std::size_t i = controlMode ? 1 : 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--socket" && hasValue) socketPath = args[++i];
        else if (!controlMode && a == "--profile" && hasValue) profileName = args[++i];
        else if (!controlMode && a == "--load" && hasValue) load = args[++i];
        else if (!controlMode && a == "--gpu-load" && hasValue) gpuLoad = args[++i];
        else if (!controlMode && a == "--list-profiles") {
            for (const auto& name : profileNames()) std::printf("%-10s %s\n", name.c_str(), profileNamed(name)->description.c_str());
            return 0;
        } else if (controlMode && (a.rfind("--", 0) != 0 || !command.empty())) command += (command.empty() ? "" : " ") + a;
        else return usage();
    }

    if (controlMode) {
        if (command.empty()) return usage();
        const auto answer = sendControl(socketPath, command);
        if (!answer) {
            std::fprintf(stderr, "calvane-virtual-mac: cannot reach %s (is it running, and are you root?)\n",
                         controlPathForSocket(socketPath).c_str());
            return 1;
        }
        std::printf("%s\n", answer->c_str());
        // The exit status follows the answer's prefix, so a script can tell a refused command from
        // an accepted one without reading the text.
        return answer->rfind("ok", 0) == 0 ? 0 : 1;
    }

    auto profile = profileNamed(profileName);
    if (!profile) {
        std::fprintf(stderr, "calvane-virtual-mac: unknown profile %s (see --list-profiles)\n", profileName.c_str());
        return 64;
    }
    // The profile is moved from here, so later code must read it through smc.profile().
    VirtualSMC smc(std::move(*profile));
    // Start loads go through the same parser as live control lines, so both obey the same limits.
    // `--load 0.5` becomes "load 0.5"; "host" becomes an empty string and is skipped, which leaves
    // the scripted load unset. A bad value ends the run before any socket exists.
    for (const std::string& command : {load != "host" ? "load " + load : "", gpuLoad.empty() ? "" : "gpu-load " + gpuLoad}) {
        if (command.empty()) continue;
        const std::string answer = smc.control(command);
        if (answer != "ok") {
            std::fprintf(stderr, "calvane-virtual-mac: %s\n", answer.c_str());
            return 64;
        }
    }

    Server server(smc, socketPath);
    HostLoad hostLoad;
    // The lambda holds hostLoad by reference, so hostLoad has to live until run() has returned.
    server.busyCPUs = [&hostLoad] { return hostLoad.busyCPUs(); };
    // The handlers come before the sockets and files appear: a stop that follows at once
    // still ends the run cleanly and removes them.
    runningServer = &server;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // With SIGPIPE ignored, writing to a client that has hung up fails with EPIPE instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    if (const auto error = server.start()) {
        runningServer = nullptr;
        std::fprintf(stderr, "calvane-virtual-mac: %s\n", error->c_str());
        return 1;
    }
    std::fprintf(stderr, "calvane-virtual-mac: %s on %s\n", smc.profile().name.c_str(), socketPath.c_str());
    server.run();
    // The handlers stay installed after run() returns, so the pointer is cleared before the server
    // is destroyed; a late signal then finds null.
    runningServer = nullptr;
    return 0;
}
