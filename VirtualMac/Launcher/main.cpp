// calvane-launcher: the service launcher (run as root), and its administrator's commands.
//
//   calvane-launcher [--state-dir DIR] [--runtime-dir DIR] [--smc-socket PATH] [--system-bus ADDRESS]
//   calvane-launcher approve LABEL [--bundle PATH] [--runtime-dir DIR]
//   calvane-launcher list [--runtime-dir DIR]
//
// `approve` without --bundle approves the one bundle that registered LABEL; when more than one
// has, it refuses and names them, and --bundle names the one to approve.
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "Platform/Log/Log.hpp"
#include "VirtualMac/Launcher/Launcher.hpp"
#include "VirtualMac/Launcher/Rules.hpp"

using namespace calvane;
using namespace calvane::launcher;

namespace {

// Returns the status for main to exit with: 64, the conventional code for wrong usage, while a
// command that fails exits with 1.
int usage() {
    std::fputs("usage: calvane-launcher [--state-dir DIR] [--runtime-dir DIR] [--smc-socket PATH] [--system-bus ADDRESS]\n"
               "       calvane-launcher approve LABEL [--bundle PATH] [--runtime-dir DIR]\n"
               "       calvane-launcher list [--runtime-dir DIR]\n",
               stderr);
    return 64;
}

// Sends one request to the launcher that serves runtimeDirectory and turns the outcome into an
// exit status. A call that failed and a reply that refuses both print to standard error and give
// 1, so standard output holds results only.
int sendCommand(const std::string& runtimeDirectory, const Request& request) {
    const auto result = call(runtimeDirectory, request);
    if (const auto* failure = std::get_if<CallFailure>(&result)) {
        std::fprintf(stderr, "calvane-launcher: %s\n", failure->description.c_str());
        return 1;
    }
    const auto& reply = std::get<Reply>(result);
    if (!reply.ok) {
        std::fprintf(stderr, "calvane-launcher: %s\n", reply.error.c_str());
        return 1;
    }
    if (request.command == "approve") {
        // A reply without a status is printed as enabled. The std::string gives %s a terminated
        // string.
        std::printf("%s: %s\n", request.label.c_str(), std::string(rawValue(reply.status.value_or(ServiceState::enabled))).c_str());
        return 0;
    }
    if (reply.services.empty()) std::printf("No services are registered.\n");
    for (const auto& s : reply.services) {
        // Label, state and bundle path are separated by tabs; the pid and the last exit follow
        // only where known, so a stopped service can have its last exit as the fourth field.
        std::printf("%s\t%s%s\t%s", s.label.c_str(), std::string(rawValue(s.state)).c_str(),
                    s.approvalAwaited ? " (approval awaited)" : "", printable(s.bundle).c_str());
        if (s.runningPid) std::printf("\trunning as pid %d", *s.runningPid);
        if (!s.lastExit.empty()) std::printf("\tlast %s", s.lastExit.c_str());
        std::printf("\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    LauncherOptions options;
    options.runtimeDirectory = defaultRuntimeDirectory();
    std::string command;
    std::string label;
    std::string bundle;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Takes the next word, whatever it looks like, and moves i past it so that the loop
        // doesn't read it as an option. At the end of the line it returns false and leaves `into`
        // as it was.
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        if (argument == "--state-dir") {
            if (!value(options.stateDirectory)) return usage();
        } else if (argument == "--runtime-dir") {
            if (!value(options.runtimeDirectory)) return usage();
        } else if (argument == "--smc-socket") {
            if (!value(options.smcSocket)) return usage();
        } else if (argument == "--system-bus") {
            if (!value(options.systemBus)) return usage();
        } else if (command == "approve" && argument == "--bundle") {
            // An empty path is refused because an empty bundle in the request stands for no
            // --bundle at all.
            if (!value(bundle) || bundle.empty()) return usage();
        } else if (command.empty() && (argument == "approve" || argument == "list")) {
            command = argument;
            // The label must follow at once: in `approve --bundle /x`, "--bundle" becomes the
            // label and "/x" then ends in usage().
            if (command == "approve" && !value(label)) return usage();
        } else {
            return usage();
        }
    }
    if (command == "approve") return sendCommand(options.runtimeDirectory, {"approve", "", label, bundle});
    if (command == "list") return sendCommand(options.runtimeDirectory, {"list", "", "", ""});

    setLogToStandardError(true);
    // Blocked before the launcher exists, so that these signals stay pending instead of ending the
    // process at once, and threads started later inherit the mask.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    sigprocmask(SIG_BLOCK, &stops, nullptr);
    Launcher launcher(options);
    if (const auto problem = launcher.start()) {
        std::fprintf(stderr, "calvane-launcher: %s\n", problem->c_str());
        return 1;
    }
    launcher.run();
    return 0;
}
