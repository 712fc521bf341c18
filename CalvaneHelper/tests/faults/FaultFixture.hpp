// The fault rows' fixture: the daemon as it runs for real, started by the launcher for a
// signed client that holds the fans with heartbeats, against the virtual Mac's test profile,
// with a fake logind on a private bus. Root only: the launcher and the SMC's writes need it.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "CalvaneHelper/SMCConnection.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/Power/SystemPower/testing/FakeLogindProcess.hpp"
#include "Platform/Processes/Run.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"
#include "Platform/XPC/Frame.hpp"
#include "Platform/XPC/Limits.hpp"
#include "Platform/ServiceManagement/LauncherProtocol.hpp"
#include "Platform/Testing/Eventually.hpp"
#include "VirtualMac/ControlClient.hpp"
#include "VirtualMac/Launcher/testing/LauncherProcess.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

namespace calvane::faults {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string label = "app.calvane.Calvane.FanHelper";

using test::eventually;
using test::install;

// How much the daemon's resident memory may grow over three bursts after a warm-up. The
// sanitizers keep freed memory aside for a while (ASan's quarantine, partly per thread), so
// there every burst adds some without any leak, the more the more connections a loaded
// machine leaves running at once (8.8 MB seen on 2 saturated cores).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long residentMarginKb = 16384;
#else
constexpr long residentMarginKb = 2048;
#endif

// A number from /proc/PID/status ("VmRSS" in kB, "Threads"); -1 when the process is gone.
inline long processStatus(int pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

inline long openDescriptors(int pid) {
    std::error_code error;
    long count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end; !error && it != end; it.increment(error))
        ++count;
    return error ? -1 : count;
}

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the launcher and the SMC's fan writes need root";
        ::chmod(folder.path().c_str(), 0755);
        ASSERT_GT(mac.pid, 0);
        ASSERT_TRUE(logind.ready);
        bundle = folder.path() / "Apps" / "Calvane.app";
        client = bundle / "Contents" / "MacOS" / "Calvane";
        helper = bundle / "Contents" / "MacOS" / "CalvaneHelper";
        install(CALVANE_FAN_TEST_CLIENT, client);
        install(CALVANE_HELPER_PROGRAM, helper);
        const fs::path built = fs::path(CALVANE_HELPER_PROGRAM).parent_path().parent_path();
        install(built / "Library" / "LaunchDaemons" / (label + ".plist"),
                bundle / "Contents" / "Library" / "LaunchDaemons" / (label + ".plist"));
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
               "<string>app.calvane.Calvane</string></dict></plist>";
        launcherProcess = std::make_unique<test::LauncherProcess>(CALVANE_LAUNCHER_PROGRAM, folder.path(), mac.socket,
                                                                   logind.address);
        ASSERT_TRUE(launcherProcess->ready());
        runtime = launcherProcess->runtime();
        ASSERT_EQ(run(client.string(), {runtime, "register"}), "ok\n");
        ASSERT_EQ(launcherProcess->approve(label), label + ": enabled\n");
    }

    void TearDown() override {
        holder.reset();
        launcherProcess.reset();
        // The daemon gets no sanitizer options through the launcher's clean environment, and
        // it ends with _exit: a report it wrote is found only in its log.
        std::ifstream in(folder.path() / "state" / "logs" / (label + ".log"));
        const std::string log((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(log.find("Sanitizer"), std::string::npos) << log;
    }

    static std::string run(const std::string& program, const std::vector<std::string>& arguments) {
        const auto result = proc::run(program, arguments, {}, 20s);
        return result ? result->output : "<failed>";
    }
    std::string list() const { return launcherProcess->list(); }
    std::optional<int> daemonPid() const { return launcherProcess->daemonPid(); }
    bool daemonExitedWith(int status) const {
        return list().find("last exited with status " + std::to_string(status)) != std::string::npos;
    }
    // The client's first status line after asking for `mode`.
    std::string hold(const std::string& mode) {
        holder = std::make_unique<test::ChildProcess>(std::vector<std::string>{client.string(), runtime, "hold", mode});
        return holder->readLine(30s);
    }
    std::string ask(const std::string& line) {
        holder->writeLine(line);
        return holder->readLine(30s);
    }
    std::string status() const { return run(client.string(), {runtime, "status"}); }
    std::string control(const std::string& command) const {
        return virtualmac::sendControl(mac.socket, command).value_or("<no answer>");
    }
    // The virtual Mac's SMC, opened as the daemon opens it.
    std::shared_ptr<SMCConnection> openSMC() const {
        const test::ScopedEnvironment socket("CALVANE_SMC_SOCKET", mac.socket);
        return SMCConnection::open();
    }
    // Every fan's mode key at 0 or 3 and the unlock key at 0.
    bool fansReleased() const {
        const auto smc = openSMC();
        if (!smc) return false;
        for (const char* key : {"F0Md", "F1Md"}) {
            const auto mode = smc->readValue(key);
            if (!mode || (*mode != 0 && *mode != 3)) return false;
        }
        return smc->readValue("Ftst") == 0;
    }
    bool fansHeld() const {
        const auto smc = openSMC();
        return smc && smc->readValue("F0Md") == 1 && smc->readValue("Ftst") == 1;
    }

    struct Burst {
        int closed = 0;
        bool answered = false;  // a status (or any reply with data) came back
    };
    // `count` connections at once from this test program, which is unsigned, each asking for
    // the status; waits until the daemon closed them all (or 15 s passed).
    Burst unsignedBurst(int count) const {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", launcher::serviceSocketPath(runtime, label).c_str());
        const std::string request = *xpc::encodeFrame(R"({"id":1,"selector":"statusWithReply:"})");
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        std::vector<Fd> owned;
        std::vector<pollfd> sockets;
        while (int(sockets.size()) < count && std::chrono::steady_clock::now() < deadline) {
            Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                s.reset();  // the backlog is full: try again once the daemon took some
                std::this_thread::sleep_for(1ms);
                continue;
            }
            (void)!::send(s.get(), request.data(), request.size(), MSG_NOSIGNAL);
            sockets.push_back({s.get(), POLLIN, 0});
            owned.push_back(std::move(s));
        }
        Burst burst;
        std::vector<std::string> received(sockets.size());
        while (burst.closed < int(sockets.size()) && std::chrono::steady_clock::now() < deadline) {
            if (::poll(sockets.data(), sockets.size(), 100) <= 0) continue;
            for (std::size_t i = 0; i < sockets.size(); ++i) {
                if (sockets[i].fd < 0 || !sockets[i].revents) continue;
                char buffer[4096];
                const ssize_t n = ::read(sockets[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    received[i].append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EAGAIN) {
                    owned[i].reset();
                    sockets[i].fd = -1;
                    ++burst.closed;
                }
            }
        }
        for (const auto& reply : received) burst.answered = burst.answered || reply.find("\"data\"") != std::string::npos;
        return burst;
    }

    test::TemporaryFolder folder;
    calvane::testing::VirtualMacProcess mac{CALVANE_VIRTUAL_MAC_PROGRAM, "test", {"--load", "0"}};
    test::FakeLogindProcess logind{CALVANE_FAKE_LOGIND};
    fs::path bundle, client, helper;
    std::string runtime;
    std::unique_ptr<test::LauncherProcess> launcherProcess;
    std::unique_ptr<test::ChildProcess> holder;
};

}  // namespace calvane::faults
