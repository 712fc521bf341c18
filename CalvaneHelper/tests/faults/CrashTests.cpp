// Crash rows: the daemon or the launcher is killed, or another user registers the daemon's
// label, while the fans are held. Each ends with the fans given back, or still held by the
// genuine daemon where nothing should have touched it, and never two daemons at once.
#include "CalvaneHelper/tests/faults/FaultFixture.hpp"
#include "Platform/Testing/RunAs.hpp"

using namespace calvane;
using namespace calvane::faults;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// With the application stopped nothing connects again; the launcher starts the killed daemon
// again by itself, and its start-up gives the fans back.
TEST_F(FaultTest, DaemonSigkillWhileTheApplicationIsStoppedIsReleasedByTheNextDaemon) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    const auto pid = daemonPid();
    ASSERT_TRUE(pid);
    ::kill(holder->pid, SIGSTOP);
    ::kill(*pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return fansReleased(); }, 15s)) << list();
    EXPECT_NE(list().find("last killed by signal 9"), std::string::npos) << list();
    ::kill(holder->pid, SIGCONT);
}

TEST_F(FaultTest, LauncherSigkillWhileTheFansAreHeldReleasesThem) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    ASSERT_TRUE(fansHeld());
    launcherProcess->signal(SIGKILL);
    EXPECT_TRUE(eventually([&] { return fansReleased(); }, 5s));
    EXPECT_TRUE(eventually([&] { return test::processesRunning(helper).empty(); }, 5s));
}

// The killed launcher's daemon takes its time to end (its writes are refused, so it tries to
// release for about 5 s); the restarted launcher starts another only after it has ended.
TEST_F(FaultTest, ARestartedLauncherStartsNoSecondDaemonWhileTheFirstStillEnds) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    const auto first = daemonPid();
    ASSERT_TRUE(first);
    ASSERT_EQ(control("refuse-writes 1000"), "ok");
    launcherProcess->signal(SIGKILL);
    launcherProcess.reset();  // reaped: its socket no longer answers
    launcherProcess = std::make_unique<test::LauncherProcess>(CALVANE_LAUNCHER_PROGRAM, folder.path(), mac.socket, logind.address);
    ASSERT_TRUE(launcherProcess->ready());

    auto answer = std::async(std::launch::async, [&] { return status(); });
    std::size_t most = 0;
    while (answer.wait_for(20ms) != std::future_status::ready) most = std::max(most, test::processesRunning(helper).size());
    EXPECT_LE(most, 1u) << "two daemons ran at once";
    EXPECT_TRUE(answer.get().starts_with("mode ")) << list();
    const auto running = test::processesRunning(helper);
    ASSERT_EQ(running.size(), 1u);
    EXPECT_NE(running.front(), *first);
    ASSERT_EQ(control("refuse-writes 0"), "ok");
    EXPECT_TRUE(eventually([&] { return fansReleased(); }));
}

// Another user registers the daemon's label from a bundle of their own holding a copy of the
// signed application: the genuine daemon keeps the fans, both registrations are listed, and a
// bare approval refuses and names both.
TEST_F(FaultTest, AnotherUsersBundleWaitsBesideTheGenuineDaemonWithoutTouchingTheHold) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    const auto pid = daemonPid();
    ASSERT_TRUE(pid);
    const fs::path home = folder.path() / "home";
    const fs::path evil = home / "Evil.app";
    install(client, evil / "Contents" / "MacOS" / "Calvane");
    install(helper, evil / "Contents" / "MacOS" / "CalvaneHelper");
    for (const char* file : {"Info.plist", "Library/LaunchDaemons/app.calvane.Calvane.FanHelper.plist"})
        install(bundle / "Contents" / file, evil / "Contents" / file);
    for (const auto& entry : fs::recursive_directory_iterator(home)) ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);

    const auto registered = test::runAs(65534, 65534, (evil / "Contents" / "MacOS" / "Calvane").string(), {runtime, "register"});
    ASSERT_TRUE(registered);
    EXPECT_EQ(registered->output, "ok\n");
    EXPECT_EQ(ask("status"), "mode full session 1 refusal none revert none");
    EXPECT_TRUE(fansHeld());
    EXPECT_EQ(daemonPid(), pid);
    const auto listed = list();
    EXPECT_NE(listed.find(label + "\tenabled\t" + bundle.string() + "\trunning as pid " + std::to_string(*pid)), std::string::npos)
        << listed;
    EXPECT_NE(listed.find(label + "\trequiresApproval\t" + evil.string()), std::string::npos) << listed;
    const auto bare = launcherProcess->command({"approve", label});
    EXPECT_EQ(bare, "") << "the refusal goes to standard error";
    const auto refusal = launcher::call(runtime, {"approve", "", label, ""});
    ASSERT_TRUE(std::holds_alternative<launcher::Reply>(refusal));
    const auto& error = std::get<launcher::Reply>(refusal).error;
    EXPECT_NE(error.find(bundle.string() + " (approved)"), std::string::npos) << error;
    EXPECT_NE(error.find(evil.string() + " (waiting)"), std::string::npos) << error;
    EXPECT_TRUE(fansHeld());
}
