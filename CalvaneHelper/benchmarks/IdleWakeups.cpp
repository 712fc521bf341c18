// IdleWakeups: how often the idle daemon wakes up. It starts the daemon as the launcher
// would (its socket passed as descriptor 3) against the virtual Mac and a fake logind on a
// private system bus, opens one connection (signed as the application) that asks for the
// status once and then stays quiet, so the daemon neither holds the fans nor takes its idle
// exit, and counts the voluntary context switches of all the daemon's threads
// (/proc/PID/task/*/status) over a window, 60 s by default (`--seconds N`). Root only.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CalvaneCore/FanControlProtocol.hpp"
#include "CalvaneCore/FanControlWire.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/Power/SystemPower/testing/FakeLogindProcess.hpp"
#include "Platform/Sockets/UnixSocket.hpp"
#include "Platform/XPC/XPC.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace calvane;
namespace fs = std::filesystem;

namespace {

// Each thread's name and voluntary context switches.
std::map<std::string, long> wakeups(pid_t pid) {
    std::map<std::string, long> threads;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream in(task.path() / "status");
        std::string name, line;
        long count = -1;
        while (std::getline(in, line)) {
            if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.starts_with("voluntary_ctxt_switches:")) count = std::stol(line.substr(24));
        }
        if (count >= 0) threads[name + " (" + task.path().filename().string() + ")"] = count;
    }
    return threads;
}

long total(const std::map<std::string, long>& threads) {
    long sum = 0;
    for (const auto& [name, count] : threads) sum += count;
    return sum;
}

pid_t startDaemon(int listening, const std::string& smcSocket, const std::string& bus) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Out of the way of 3 first: dup2 onto itself would keep close-on-exec.
    const int moved = ::fcntl(listening, F_DUPFD_CLOEXEC, 10);
    if (moved < 0 || ::dup2(moved, 3) != 3) ::_exit(127);
    ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("LISTEN_FDS", "1", 1);
    ::setenv("LISTEN_FDNAMES", std::string(FanControlIdentity::label).c_str(), 1);
    ::setenv("CALVANE_SMC_SOCKET", smcSocket.c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.c_str(), 1);
    ::execl(CALVANE_HELPER_PROGRAM, CALVANE_HELPER_PROGRAM, nullptr);
    ::_exit(127);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace std::chrono_literals;
    double seconds = 60;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--seconds") seconds = std::atof(argv[i + 1]);
    if (::geteuid() != 0) {
        std::fprintf(stderr, "IdleWakeups needs root: the daemon serves only as root.\n");
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    calvane::testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, "test", {"--load", "0"});
    test::FakeLogindProcess logind(CALVANE_FAKE_LOGIND);
    if (mac.pid <= 0 || !logind.ready) {
        std::fprintf(stderr, "Could not start the virtual Mac or the fake logind.\n");
        return 1;
    }
    const fs::path runtime = mac.directory + "/launcher";
    fs::create_directories(runtime / "services");
    const std::string socketPath = (runtime / "services" / std::string(FanControlIdentity::label)).string();
    Fd listening = sockets::listenUnixSocket(socketPath, {std::nullopt, 16}).socket;
    if (!listening) {
        std::fprintf(stderr, "Could not listen for the daemon.\n");
        return 1;
    }
    const pid_t daemon = startDaemon(listening.get(), mac.socket, logind.address);
    listening.reset();  // the daemon has it as descriptor 3

    // One quiet connection: the status reply shows that the daemon serves and counts it.
    ::setenv("CALVANE_LAUNCHER_DIR", runtime.c_str(), 1);
    auto connection = xpc::Connection::toMachService(std::string(FanControlIdentity::label), true);
    connection->setCodeSigningRequirement(FanControlIdentity::helperRequirement());
    connection->resume();
    std::optional<xpc::Error> error;
    auto proxy = connection->synchronousRemoteObjectProxy(30, [&](const xpc::Error& e) { error = e; });
    bool answered = false;
    proxy->statusWithReply([&](FanControlWire::Bytes bytes) { answered = FanControlWire::decode<FanControlStatus>(bytes).has_value(); });
    if (!answered) {
        std::fprintf(stderr, "The daemon did not answer%s.\n", error ? (": " + error->domain + " " + std::to_string(error->code)).c_str() : "");
        ::kill(daemon, SIGKILL);
        ::waitpid(daemon, nullptr, 0);
        return 1;
    }

    std::this_thread::sleep_for(2s);  // lets start-up work settle before the window opens
    const auto before = wakeups(daemon);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const auto after = wakeups(daemon);

    std::printf("Idle daemon (pid %d), %.0f s with one quiet connection: voluntary context switches per thread\n",
                int(daemon), seconds);
    for (const auto& [name, count] : after) {
        const auto start = before.find(name);
        std::printf("  %-36s %8ld\n", name.c_str(), count - (start == before.end() ? 0 : start->second));
    }
    const long woken = total(after) - total(before);
    std::printf("Total: %ld wake-ups in %.0f s (%.1f per second)\n", woken, seconds, woken / seconds);

    connection->invalidate();
    ::kill(daemon, SIGTERM);
    int status = 0;
    ::waitpid(daemon, &status, 0);
    std::printf("Daemon exited with status %d after SIGTERM\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
