// The daemon as it runs for real: started by the launcher for a signed client that holds the
// fans with heartbeats, against the virtual Mac's test profile, with a fake logind on a
// private bus. Each test injects one fault and ends with every fan's mode key at 0 (or 3)
// and "Ftst" at 0. Root only: the launcher and the SMC's writes need it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <sys/stat.h>

#include "CalvaneHelper/SMCConnection.hpp"
#include "Platform/Power/SystemPower/testing/FakeLogindProcess.hpp"
#include "Platform/Processes/Run.hpp"
#include "Platform/ServiceManagement/LauncherProtocol.hpp"
#include "VirtualMac/ControlClient.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace calvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The installed plist's file name, the name given to `approve` and the reply expected from it all
// use this one text, so they can't drift apart.
const std::string label = "app.calvane.Calvane.FanHelper";

// Parent folders are made first because copy_file doesn't create them, and a file already at `to`
// is replaced.
void install(const fs::path& from, const fs::path& to) {
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    ::chmod(to.c_str(), 0755);
}

// Polls every 50 ms. The limit bounds the waiting, not the condition itself, so a slow condition
// can run past it.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last look, so a condition that came true during the final sleep still counts.
    return condition();
}

// A new fixture is built for each test, with its own folder, virtual Mac and logind, so a fault
// injected in one test doesn't reach the next.
class FaultTest : public ::testing::Test {
protected:
    // The order matters: the bundle must be complete on disk before the launcher starts, and the
    // client registers the daemon before it is approved. A skip or failed assertion here keeps the
    // test body from running, but TearDown() still runs.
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
        // With the program at /b/Contents/MacOS/CalvaneHelper, `built` is /b/Contents, and the
        // plist is taken from Library/LaunchDaemons under it.
        const fs::path built = fs::path(CALVANE_HELPER_PROGRAM).parent_path().parent_path();
        install(built / "Library" / "LaunchDaemons" / (label + ".plist"),
                bundle / "Contents" / "Library" / "LaunchDaemons" / (label + ".plist"));
        std::ofstream(bundle / "Contents" / "Info.plist")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key>"
               "<string>app.calvane.Calvane</string></dict></plist>";
        runtime = (folder.path() / "run").string();
        launcherProcess = std::make_unique<test::ChildProcess>(std::vector<std::string>{
            CALVANE_LAUNCHER_PROGRAM, "--state-dir", (folder.path() / "state").string(), "--runtime-dir", runtime,
            "--smc-socket", mac.socket, "--system-bus", logind.address});
        // The commands below talk to the running launcher, so they wait until its control socket
        // exists.
        ASSERT_TRUE(eventually([&] { return fs::exists(launcher::controlSocketPath(runtime)); }, 5s));
        ASSERT_EQ(run(client.string(), {runtime, "register"}), "ok\n");
        ASSERT_EQ(run(CALVANE_LAUNCHER_PROGRAM, {"approve", label, "--runtime-dir", runtime}), label + ": enabled\n");
    }

    // The client goes first, while the launcher is still there. After a skipped SetUp() both
    // pointers are null and the resets do nothing.
    void TearDown() override {
        holder.reset();
        launcherProcess.reset();
    }

    // A program that gives no result becomes "<failed>", which matches no expected text, so the
    // comparison fails and shows it. The exit status isn't looked at.
    static std::string run(const std::string& program, const std::vector<std::string>& arguments) {
        const auto result = proc::run(program, arguments, {}, 20s);
        return result ? result->output : "<failed>";
    }
    std::string list() const { return run(CALVANE_LAUNCHER_PROGRAM, {"list", "--runtime-dir", runtime}); }
    // Taken from the launcher's list: "running as pid 412" gives 412, and no such text gives
    // nothing.
    std::optional<int> daemonPid() const {
        std::smatch match;
        const auto text = list();
        if (!std::regex_search(text, match, std::regex("running as pid ([0-9]+)"))) return std::nullopt;
        return std::stoi(match[1]);
    }
    // The test didn't start the daemon itself, so it learns the exit status from the launcher's
    // list instead of waiting for the process.
    bool daemonExitedWith(int status) const {
        return list().find("last exited with status " + std::to_string(status)) != std::string::npos;
    }
    // The client's first status line after asking for `mode`.
    std::string hold(const std::string& mode) {
        // The client keeps running after its first line. `holder` owns it, so that ask() can talk
        // to it and a test can kill it.
        holder = std::make_unique<test::ChildProcess>(std::vector<std::string>{client.string(), runtime, "hold", mode});
        return holder->readLine(30s);
    }
    // Needs an earlier hold(), since `holder` is null until then. Each request reads exactly one
    // reply line, which keeps the two in step.
    std::string ask(const std::string& line) {
        holder->writeLine(line);
        return holder->readLine(30s);
    }
    // Starts a separate client, so it works after the holder was killed. Its text keeps the final
    // newline, unlike a line from ask().
    std::string status() const { return run(client.string(), {runtime, "status"}); }
    std::string control(const std::string& command) const {
        return virtualmac::sendControl(mac.socket, command).value_or("<no answer>");
    }
    // Every fan's mode key at 0 or 3 and the unlock key at 0.
    bool fansReleased() const {
        ::setenv("CALVANE_SMC_SOCKET", mac.socket.c_str(), 1);
        // The variable is set only around open(), so programs started later don't inherit it from
        // this process.
        const auto smc = SMCConnection::open();
        ::unsetenv("CALVANE_SMC_SOCKET");
        if (!smc) return false;
        // A mode key that can't be read counts as not released.
        for (const char* key : {"F0Md", "F1Md"}) {
            const auto mode = smc->readValue(key);
            if (!mode || (*mode != 0 && *mode != 3)) return false;
        }
        // A failed read compares unequal to 0, so it also counts as not released.
        return smc->readValue("Ftst") == 0;
    }
    // Looks at fan 0 and the unlock key only. A failed read compares unequal to 1 and so counts as
    // not held.
    bool fansHeld() const {
        ::setenv("CALVANE_SMC_SOCKET", mac.socket.c_str(), 1);
        const auto smc = SMCConnection::open();
        ::unsetenv("CALVANE_SMC_SOCKET");
        return smc && smc->readValue("F0Md") == 1 && smc->readValue("Ftst") == 1;
    }

    // Members are destroyed in reverse order, so the folder, the virtual Mac and logind outlive
    // the launcher and the client declared after them.
    test::TemporaryFolder folder;
    calvane::testing::VirtualMacProcess mac{CALVANE_VIRTUAL_MAC_PROGRAM, "test", {"--load", "0"}};
    test::FakeLogindProcess logind{CALVANE_FAKE_LOGIND};
    fs::path bundle, client, helper;
    std::string runtime;
    std::unique_ptr<test::ChildProcess> launcherProcess, holder;
};

}  // namespace

TEST_F(FaultTest, SigtermToTheDaemonReleasesAndExitsZero) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    // Shows that the fans really were held; otherwise the release check at the end could pass on
    // fans nobody had touched.
    ASSERT_TRUE(fansHeld());
    const auto pid = daemonPid();
    ASSERT_TRUE(pid);
    ::kill(*pid, SIGTERM);
    EXPECT_TRUE(eventually([&] { return daemonExitedWith(0); })) << list();
    // Checked once, without polling: the daemon has exited, so the release must already have
    // happened.
    EXPECT_TRUE(fansReleased());
}

TEST_F(FaultTest, SigkillToTheClientReleasesWithClientDisconnected) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    ::kill(holder->pid, SIGKILL);
    // No reply marks the moment the daemon notices the lost client, so this polls.
    EXPECT_TRUE(eventually([&] { return fansReleased(); }));
    // The holder is dead, so a new client asks. The reason for the revert outlives the session it
    // ended.
    EXPECT_EQ(status(), "mode automatic session 0 refusal none revert clientDisconnected\n");
}

TEST_F(FaultTest, RefusedWritesTurnACustomHoldIntoHardwareRejected) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    // Set only after the full-speed hold stands, so the refusal meets the change to custom and not
    // the first hold.
    ASSERT_EQ(control("refuse-writes 1"), "ok");
    EXPECT_EQ(ask("custom"), "mode automatic session 0 refusal hardwareRejected revert writeFailed");
    // No polling: the fans must be back by the time the reply arrives.
    EXPECT_TRUE(fansReleased());
}

TEST_F(FaultTest, HiddenTemperaturesReleaseWithTemperatureUnavailable) {
    ASSERT_EQ(hold("custom"), "mode custom session 1 refusal none revert none");
    ASSERT_EQ(control("hide-temperatures on"), "ok");
    // The test sends no request of its own while it waits, so the release can't be an answer to
    // one.
    EXPECT_TRUE(eventually([&] { return fansReleased(); }, 8s));
    // The refusal stays none because no request was turned down; only the running hold was ended.
    EXPECT_EQ(ask("status"), "mode automatic session 0 refusal none revert temperatureUnavailable");
}

TEST_F(FaultTest, SleepReleasesBeforeTheLockIsLetGoAndWakeRecordsNoNewRevert) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    // The daemon must hold its lock before the sleep, or "released" below would say nothing about
    // it.
    ASSERT_EQ(logind.command("locks"), "1");
    EXPECT_EQ(logind.command("sleep"), "released");
    EXPECT_TRUE(fansReleased());  // already when the lock went
    EXPECT_EQ(logind.command("wake"), "woke");
    // Waking leaves the recorded reason at sleep and doesn't resume the hold: the session is still
    // 0.
    EXPECT_EQ(ask("status"), "mode automatic session 0 refusal none revert sleep");
    // A lock is taken again after the wake, ready for the next sleep. That may come slightly
    // later, hence the polling.
    EXPECT_TRUE(eventually([&] { return logind.command("locks") == "1"; }));
}

TEST_F(FaultTest, DeletingTheExecutableReleasesWithinATickAndExitsZero) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    // Makes sure the daemon is running, so the exit seen below follows from the deletion.
    ASSERT_TRUE(daemonPid());
    // Linux keeps a running program alive after its file is removed, so the daemon has to notice
    // the deletion and stop by itself.
    fs::remove(helper);
    EXPECT_TRUE(eventually([&] { return daemonExitedWith(0); }, 5s)) << list();
    EXPECT_TRUE(fansReleased());
}
