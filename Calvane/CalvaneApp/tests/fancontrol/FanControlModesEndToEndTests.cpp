// The fan-control modes of the real application against the service launcher, the daemon and
// the virtual Mac's test profile, each row with its own virtual Mac, private bus, launcher and
// bundle copy (so rows run side by side). Root only: the launcher and the SMC's writes need it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <sys/stat.h>

#include "Platform/Power/SystemPower/testing/FakeLogindProcess.hpp"
#include "Platform/Processes/Run.hpp"
#include "Platform/Testing/Eventually.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/Launcher/testing/LauncherProcess.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace calvane;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Each test runs the application's fan-control options as child processes and compares their
// output and exit status. The fixture first builds a bundle copy and starts a launcher beside a
// virtual Mac and a fake logind. The application gets the launcher's runtime directory and the SMC
// socket through its environment, while the test client gets the same directory as an argument, so
// what one registers the other sees. Tests that need the daemon first register it and then approve
// it, in that order, and may leave a client holding a fan mode while the application runs.
const std::string label = "app.calvane.Calvane.FanHelper";

using test::eventually;
using test::install;

// The status stays -1 when the run gave no result or did not exit normally, so it can match
// neither the 0 nor the 1 that the tests expect. The seconds are wall time and include starting
// the process.
struct ModeRun {
    std::string out;
    int status = -1;
    double seconds = 0;
};

// The virtual Mac and the fake logind are members, so they start when the fixture is constructed,
// before SetUp has checked for root. Members are destroyed in reverse order, so the folder,
// declared first, is removed after the processes that use it have gone.
class FanControlModesEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a failed assertion here returns from SetUp, and GoogleTest then leaves out the
        // test body but still calls TearDown.
        if (::geteuid() != 0) GTEST_SKIP() << "the launcher and the SMC's fan writes need root";
        ::chmod(folder.path().c_str(), 0755);
        ASSERT_GT(mac.pid, 0);
        ASSERT_TRUE(logind.ready);
        makeBundle(folder.path() / "Apps" / "Calvane.app");
        launcherProcess = std::make_unique<test::LauncherProcess>(CALVANE_LAUNCHER_PROGRAM, folder.path(), mac.socket,
                                                                   logind.address);
        // Every later use of the runtime directory depends on this wait: it is handed to the
        // application and to the test client.
        ASSERT_TRUE(launcherProcess->ready());
        runtime = launcherProcess->runtime();
    }

    // The holding client goes before the launcher. Either pointer may be empty, after a skip or
    // when a test has already reset it, and reset() then does nothing.
    void TearDown() override {
        holder.reset();
        launcherProcess.reset();
    }

    // A bundle copy holding the application, the daemon, its property list, the test client.
    void makeBundle(const fs::path& at) {
        // Besides copying, this redirects the fixture: app() and client() build their paths from
        // `bundle`, so they use the newest copy until a test puts the old path back.
        bundle = at;
        const auto macos = bundle / "Contents" / "MacOS";
        install(CALVANE_APP_PROGRAM, macos / "Calvane");
        install(CALVANE_HELPER_PROGRAM, macos / "CalvaneHelper");
        install(CALVANE_FAN_TEST_CLIENT, macos / "calvane-fan-test-client");
        // Two parents up from Contents/MacOS/Calvane is Contents, where the built property lists
        // are found.
        const fs::path built = fs::path(CALVANE_APP_PROGRAM).parent_path().parent_path();
        install(built / "Library" / "LaunchDaemons" / (label + ".plist"),
                bundle / "Contents" / "Library" / "LaunchDaemons" / (label + ".plist"));
        install(built / "Info.plist", bundle / "Contents" / "Info.plist");
    }

    // Runs the bundle's application (or `program`) on the row's virtual Mac (or the SMC at `smc`).
    ModeRun app(const std::string& option, const fs::path& program = {}, const std::string& smc = {}) const {
        const auto start = std::chrono::steady_clock::now();
        const auto executable = program.empty() ? bundle / "Contents" / "MacOS" / "Calvane" : program;
        // The 60 s limit lies well above the 35 s allowed to an unreachable daemon, so an answer
        // that comes too late still returns its output and fails on its measured time.
        const auto result = proc::run(executable.string(), {option},
                                      {"CALVANE_LAUNCHER_DIR=" + runtime, "CALVANE_SMC_SOCKET=" + (smc.empty() ? mac.socket : smc)}, 60s);
        ModeRun run;
        if (result) {
            run.out = result->output;
            run.status = result->exitedNormally ? result->exitStatus : -1;
        }
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return run;
    }
    // A run without a result reads "<failed>", which equals no expected output. The exit status is
    // not passed on, so callers judge by the output alone.
    static std::string run(const std::string& program, const std::vector<std::string>& arguments) {
        const auto result = proc::run(program, arguments, {}, 20s);
        return result ? result->output : "<failed>";
    }
    std::string client() const { return (bundle / "Contents" / "MacOS" / "calvane-fan-test-client").string(); }
    void approve() const { ASSERT_EQ(launcherProcess->approve(label), label + ": enabled\n"); }
    // Registers through the test client and not through the application's set-up, so that the
    // tests of the check and the removal do not depend on that option.
    void registerAndApprove() {
        ASSERT_EQ(run(client(), {runtime, "register"}), "ok\n");
        approve();
    }
    // The test client holding `mode`; its first status line.
    std::string hold(const std::string& mode) {
        // The client stays alive in `holder` after its first line is read, and goes on holding the
        // mode until a test kills it or TearDown resets it.
        holder = std::make_unique<test::ChildProcess>(std::vector<std::string>{client(), runtime, "hold", mode});
        return holder->readLine(30s);
    }
    test::TemporaryFolder folder;
    calvane::testing::VirtualMacProcess mac{CALVANE_VIRTUAL_MAC_PROGRAM, "test", {"--load", "0"}};
    test::FakeLogindProcess logind{CALVANE_FAKE_LOGIND};
    fs::path bundle;
    std::string runtime;
    std::unique_ptr<test::LauncherProcess> launcherProcess;
    std::unique_ptr<test::ChildProcess> holder;
};

const std::string approvalHint =
    "Allow Calvane under Allow in the Background in System Settings > General > Login Items & Extensions.\n";

TEST_F(FanControlModesEndToEnd, SetUpWaitsForApprovalThenReadsEnabledAndTheCheckShowsTheDaemon) {
    // Waiting for approval counts as success: the status is 0 and only the text tells it from an
    // enabled service.
    const auto first = app("--fan-control-setup");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, "Registration: waiting for approval in Login Items\n" + approvalHint);
    const auto waiting = app("--check-fan-control");
    EXPECT_NE(waiting.out.find("\nRegistration: waiting for approval in Login Items\n"), std::string::npos);
    EXPECT_EQ(waiting.out.find("Helper:"), std::string::npos) << waiting.out;

    approve();
    const auto again = app("--fan-control-setup");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "Registration: enabled\n");

    const auto check = app("--check-fan-control");
    EXPECT_EQ(check.status, 0);
    // A position of 0 means that the output begins with this text; what follows "target " is left
    // open because the figure varies.
    EXPECT_EQ(check.out.find("App: " + bundle.string() + "\nHelper plist: present\nRegistration: enabled\n"
                             "SMC fan modes (read by this process): F0Md=0 target "),
              0u)
        << check.out;
    EXPECT_TRUE(std::regex_search(check.out, std::regex("\nHelper: protocol 1, supported, mode automatic, "
                                                        "fan 0 \\d+ rpm \\(\\d+\u2013\\d+\\), fan 1 \\d+ rpm "
                                                        "\\(\\d+\u2013\\d+\\), CPU \\d+\u00B0, last revert none\n$")))
        << check.out;
}

TEST_F(FanControlModesEndToEnd, TheCheckNamesTheRevertAfterTheHoldingAppWasKilled) {
    registerAndApprove();
    // Session 1 is the first one this daemon hands out, which holds because each test has a
    // launcher of its own.
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    ::kill(holder->pid, SIGKILL);
    holder.reset();
    // The daemon learns of the client's death in its own time, so the status is polled; running
    // the check at once could still find the mode held.
    ASSERT_TRUE(eventually([&] { return run(client(), {runtime, "status"}).find("clientDisconnected") != std::string::npos; }));
    const auto check = app("--check-fan-control");
    EXPECT_EQ(check.status, 0);
    EXPECT_TRUE(std::regex_search(check.out, std::regex(", last revert clientDisconnected at \\d{1,2}:\\d{2}")))
        << check.out;
}

TEST_F(FanControlModesEndToEnd, AnUnreachableDaemonIsNoAnswerWithinTheLimit) {
    // The order matters: registration and approval happen while the daemon's file is as installed,
    // so the service stays enabled and only starting it fails.
    registerAndApprove();
    // The launcher refuses to start a daemon that others may write to.
    ::chmod((bundle / "Contents" / "MacOS" / "CalvaneHelper").c_str(), 0777);
    const auto check = app("--check-fan-control");
    EXPECT_EQ(check.status, 0);
    // In this regex a dot does not match a line break, so exactly one line, the SMC's, may stand
    // between the registration and the helper's answer.
    EXPECT_TRUE(std::regex_search(check.out, std::regex("\nRegistration: enabled\n.*\nHelper: no answer \\([A-Za-z]+ \\d+\\)\n$")))
        << check.out;
    EXPECT_LT(check.seconds, 35);
}

TEST_F(FanControlModesEndToEnd, SetUpRefusals) {
    // Outside a bundle: the hint, 1.
    const auto loose = folder.path() / "loose" / "Calvane";
    install(CALVANE_APP_PROGRAM, loose);
    const auto outside = app("--fan-control-setup", loose);
    EXPECT_EQ(outside.status, 1);
    EXPECT_EQ(outside.out, "Run this from the app bundle (build/Calvane.app/Contents/MacOS/Calvane).\n");

    // A translocated copy: never registered from there.
    const auto translocated = folder.path() / "private" / "var" / "folders" / "AppTranslocation" / "X" / "d";
    // makeBundle() is about to overwrite `bundle`, and the last case needs the first copy again.
    const auto kept = bundle;
    makeBundle(translocated / "Calvane.app");
    const auto moved = app("--fan-control-setup");
    EXPECT_EQ(moved.status, 1);
    EXPECT_EQ(moved.out, "Registration: not registered\n"
                         "Drag Calvane into your Applications folder and open it from there.\n");

    // A bundle the launcher refuses: its property list names a daemon that is not there (the
    // launcher then finds no such service for it).
    bundle = kept;
    fs::remove(bundle / "Contents" / "MacOS" / "CalvaneHelper");
    const auto refused = app("--fan-control-setup");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "Registration: not found\n"
                           "macOS didn't register the fan helper. Move Calvane to the Applications folder and try "
                           "again.\n");
}

// Run from the bundle, the set-up names what stands in its way: an Intel Mac, or no launcher.
TEST_F(FanControlModesEndToEnd, SetUpSaysWhyNothingCanBeRegistered) {
    // Only the application is given the Intel machine's socket; the launcher keeps the fixture's
    // virtual Mac. The refusal therefore follows from the SMC that the application itself reads.
    calvane::testing::VirtualMacProcess intel{CALVANE_VIRTUAL_MAC_PROGRAM, "intel", {"--load", "0"}};
    ASSERT_GT(intel.pid, 0);
    const auto onIntel = app("--fan-control-setup", {}, intel.socket);
    EXPECT_EQ(onIntel.status, 1);
    EXPECT_EQ(onIntel.out, "Fan control is not available on Intel Macs.\n");

    // The runtime path is still passed on, so the application looks in the right directory and
    // finds nobody answering there.
    launcherProcess.reset();
    const auto alone = app("--fan-control-setup");
    EXPECT_EQ(alone.status, 1);
    EXPECT_TRUE(std::regex_match(alone.out, std::regex("Registration: not found\n"
                                                       "Couldn't register the fan helper: No service launcher "
                                                       "answers at .*/control: .*\n")))
        << alone.out;
}

TEST_F(FanControlModesEndToEnd, RemovingWhatIsNotRegisteredSucceeds) {
    // Removal can be repeated: with nothing registered it still ends with 0 and still prints the
    // fan modes.
    const auto removed = app("--fan-control-remove");
    EXPECT_EQ(removed.status, 0);
    EXPECT_TRUE(std::regex_match(removed.out, std::regex("Registration: not registered\n"
                                                         "The fan helper is not registered: there is nothing to "
                                                         "remove\\.\nSMC fan modes: .*\n")))
        << removed.out;
}

TEST_F(FanControlModesEndToEnd, RemovalPutsHeldFansBackBeforeUnregistering) {
    registerAndApprove();
    ASSERT_EQ(hold("custom"), "mode custom session 1 refusal none revert none");
    const auto removed = app("--fan-control-remove");
    EXPECT_EQ(removed.status, 0);
    // The client is still running here, so fans back at mode 0 come from the removal and not from
    // the holder's disconnection. Both fans must read 0, whatever their speeds.
    EXPECT_TRUE(std::regex_match(removed.out, std::regex("Registration: not registered\n"
                                                         "SMC fan modes: F0Md=0 target \\d+ actual \\d+ rpm; "
                                                         "F1Md=0 target \\d+ actual \\d+ rpm\n")))
        << removed.out;
    // The order (automatic, then the unregistration) is seen only in the daemon's system log;
    // the model's tests prove it. Here: the fans are free once the removal reports.
}

TEST_F(FanControlModesEndToEnd, RemovalFailsWhenTheLauncherIsGone) {
    registerAndApprove();
    // The service was registered before the launcher went, so this is a removal that cannot be
    // carried out, with status 1, unlike the one that finds nothing to remove.
    launcherProcess.reset();
    const auto removed = app("--fan-control-remove");
    EXPECT_EQ(removed.status, 1);
    EXPECT_NE(removed.out.find("\nCouldn't remove the fan helper: "), std::string::npos) << removed.out;
}

TEST_F(FanControlModesEndToEnd, WithoutAnSMCTheCheckSaysSo) {
    // The socket path stays in the environment with no virtual Mac behind it. The check only
    // reports what it finds, so its status remains 0.
    mac.stop();
    const auto check = app("--check-fan-control");
    EXPECT_EQ(check.status, 0);
    EXPECT_NE(check.out.find("\nSMC fan modes (read by this process): no fan keys\n"), std::string::npos) << check.out;
}

}  // namespace
