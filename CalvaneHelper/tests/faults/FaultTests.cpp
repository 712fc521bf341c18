// Each fault row injects one fault into the daemon as it runs for real and ends with every
// fan's mode key at 0 (or 3) and "Ftst" at 0.
#include "CalvaneHelper/tests/faults/FaultFixture.hpp"

using namespace calvane;
using namespace calvane::faults;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(FaultTest, SigtermToTheDaemonReleasesAndExitsZero) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    ASSERT_TRUE(fansHeld());
    const auto pid = daemonPid();
    ASSERT_TRUE(pid);
    ::kill(*pid, SIGTERM);
    EXPECT_TRUE(eventually([&] { return daemonExitedWith(0); })) << list();
    EXPECT_TRUE(fansReleased());
}

TEST_F(FaultTest, SigkillToTheClientReleasesWithClientDisconnected) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    ::kill(holder->pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return fansReleased(); }));
    EXPECT_EQ(status(), "mode automatic session 0 refusal none revert clientDisconnected\n");
}

TEST_F(FaultTest, RefusedWritesTurnACustomHoldIntoHardwareRejected) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    ASSERT_EQ(control("refuse-writes 1"), "ok");
    EXPECT_EQ(ask("custom"), "mode automatic session 0 refusal hardwareRejected revert writeFailed");
    EXPECT_TRUE(fansReleased());
}

TEST_F(FaultTest, HiddenTemperaturesReleaseWithTemperatureUnavailable) {
    ASSERT_EQ(hold("custom"), "mode custom session 1 refusal none revert none");
    ASSERT_EQ(control("hide-temperatures on"), "ok");
    EXPECT_TRUE(eventually([&] { return fansReleased(); }, 8s));
    EXPECT_EQ(ask("status"), "mode automatic session 0 refusal none revert temperatureUnavailable");
}

TEST_F(FaultTest, SleepReleasesBeforeTheLockIsLetGoAndWakeRecordsNoNewRevert) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    ASSERT_EQ(logind.command("locks"), "1");
    EXPECT_EQ(logind.command("sleep"), "released");
    EXPECT_TRUE(fansReleased());  // already when the lock went
    EXPECT_EQ(logind.command("wake"), "woke");
    EXPECT_EQ(ask("status"), "mode automatic session 0 refusal none revert sleep");
    EXPECT_TRUE(eventually([&] { return logind.command("locks") == "1"; }));
}

TEST_F(FaultTest, DeletingTheExecutableReleasesWithinATickAndExitsZero) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    ASSERT_TRUE(daemonPid());
    fs::remove(helper);
    EXPECT_TRUE(eventually([&] { return daemonExitedWith(0); }, 5s)) << list();
    EXPECT_TRUE(fansReleased());
}

TEST_F(FaultTest, SigtermWhileWritesAreRefusedExitsOneAndTheNextDaemonReleasesAtStart) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    const auto pid = daemonPid();
    ASSERT_TRUE(pid);
    ASSERT_EQ(control("refuse-writes 1000"), "ok");
    ::kill(*pid, SIGTERM);
    EXPECT_TRUE(eventually([&] { return daemonExitedWith(1); }, 15s)) << list();
    EXPECT_TRUE(fansHeld());
    ASSERT_EQ(control("refuse-writes 0"), "ok");
    holder.reset();
    // The launcher started a new daemon at once; it gives the fans back as soon as the writes
    // go through (its start-up release, then every tick).
    EXPECT_EQ(status(), "mode automatic session 0 refusal none revert none\n");
    EXPECT_NE(daemonPid(), pid);
    EXPECT_TRUE(eventually([&] { return fansReleased(); }));
}

TEST_F(FaultTest, AStoppedClientIsLetGoByTheWatchdog) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    ::kill(holder->pid, SIGSTOP);
    std::this_thread::sleep_for(13s);
    EXPECT_TRUE(fansHeld());
    EXPECT_TRUE(eventually([&] { return fansReleased(); }, 6s));
    ::kill(holder->pid, SIGCONT);
    EXPECT_EQ(ask("status"), "mode automatic session 0 refusal none revert watchdog");
}

TEST_F(FaultTest, HeatOverACustomHoldAtTheMinimaReleasesWithThermal) {
    ASSERT_EQ(hold("custom"), "mode custom session 1 refusal none revert none");
    ASSERT_EQ(control("load 1"), "ok");
    ASSERT_EQ(control("gpu-load 1"), "ok");
    EXPECT_TRUE(eventually([&] { return fansReleased(); }, 15s));
    EXPECT_EQ(ask("status"), "mode automatic session 0 refusal none revert thermal");
}

TEST_F(FaultTest, AStalledFanReleasesWithFanNotResponding) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    ASSERT_EQ(control("stall 0 on"), "ok");
    std::this_thread::sleep_for(17s);
    EXPECT_TRUE(fansHeld());
    EXPECT_TRUE(eventually([&] { return fansReleased(); }, 10s));
    EXPECT_EQ(ask("status"), "mode automatic session 0 refusal none revert fanNotResponding");
}

// An unsigned client that reconnects every 5 s meanwhile is refused each time and never
// counted: the daemon still leaves 60 s after the last genuine connection closed.
TEST_F(FaultTest, AnIdleDaemonExitsAndTheNextConnectionStartsANewOne) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    const auto pid = daemonPid();
    ASSERT_TRUE(pid);
    const auto closed = std::chrono::steady_clock::now();
    holder.reset();  // the client goes
    std::atomic<bool> stop{false};
    std::vector<std::string> refusals;
    std::thread reconnecting([&] {
        for (auto next = std::chrono::steady_clock::now(); !stop; next += 5s) {
            refusals.push_back(run(CALVANE_FAN_TEST_CLIENT_UNSIGNED, {runtime, "status"}));
            while (!stop && std::chrono::steady_clock::now() < next + 5s) std::this_thread::sleep_for(100ms);
        }
    });
    EXPECT_TRUE(eventually([&] { return fansReleased(); }));
    EXPECT_TRUE(eventually([&] { return daemonExitedWith(0); }, 75s)) << list();
    const auto idle = std::chrono::steady_clock::now() - closed;
    stop = true;
    reconnecting.join();
    EXPECT_GE(idle, 59s);
    EXPECT_GE(refusals.size(), 10u);  // one every 5 s for over a minute
    for (const auto& answer : refusals) EXPECT_TRUE(answer.starts_with("error ")) << answer;
    EXPECT_EQ(status(), "mode automatic session 0 refusal none revert none\n");
    const auto next = daemonPid();
    EXPECT_TRUE(next);
    EXPECT_NE(next, pid);
}

// The test program itself is unsigned: the daemon closes its connection unanswered, and the
// genuine client is served throughout.
TEST_F(FaultTest, AnUnsignedPeerGetsNoStatusAndTheClientIsStillServed) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    for (int i = 0; i < 5; ++i) {
        const auto peer = unsignedBurst(1);
        EXPECT_EQ(peer.closed, 1);
        EXPECT_FALSE(peer.answered);
        EXPECT_EQ(ask("status"), "mode full session 1 refusal none revert none");
    }
    EXPECT_TRUE(fansHeld());
}

// Peers that do not meet the application's requirement are refused at accept, get no status,
// and the genuine client is answered all along.
TEST_F(FaultTest, PeersSignedOtherwiseAreRefusedAtAccept) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    const auto sign = [&](const std::string& name, const std::string& key, const std::string& identifier,
                          const std::string& team) {
        const auto copy = folder.path() / name;
        install(CALVANE_FAN_TEST_CLIENT, copy);
        EXPECT_EQ(run(CALVANE_CODESIGN_PROGRAM,
                      {"sign", "--key", key, "--identifier", identifier, "--team", team, copy.string()}),
                  "");
        return copy;
    };
    const auto otherKey = (folder.path() / "other-key.pem").string();
    run(CALVANE_CODESIGN_PROGRAM, {"trust", "--key", otherKey, "--generate", "--output", (folder.path() / "k.cpp").string()});
    const fs::path peers[] = {
        CALVANE_FAN_TEST_CLIENT_UNSIGNED,
        sign("other-key", otherKey, "app.calvane.Calvane", "QK3T8R5VXN"),
        sign("helper-identifier", CALVANE_SIGNING_KEY_PATH, label, "QK3T8R5VXN"),
        sign("other-team", CALVANE_SIGNING_KEY_PATH, "app.calvane.Calvane", "ZZZZZZZZZZ"),
    };
    for (const auto& peer : peers) {
        const auto answer = run(peer.string(), {runtime, "status"});
        EXPECT_TRUE(answer.starts_with("error ")) << peer << ": " << answer;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ask("status"), "mode full session 1 refusal none revert none");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    }
    EXPECT_TRUE(fansHeld());
}

// A genuine peer that sends what no application sends gets no status and is closed (an
// unfinished frame at 5 s).
TEST_F(FaultTest, MalformedFramesAreClosedUnansweredAndATrickleAtFiveSeconds) {
    ASSERT_EQ(hold("full"), "mode full session 1 refusal none revert none");
    struct Case {
        std::string kind;
        std::regex expected;
    };
    const Case cases[] = {
        {"garbage", std::regex("closed after [0-2] s, status no\n")},
        {"selector", std::regex("closed after [0-2] s, status no\n")},
        {"max", std::regex("closed after [0-2] s, status no\n")},
        {"over", std::regex("closed after [0-2] s, status no\n")},
        {"trickle", std::regex("closed after [5-7] s, status no\n")},
    };
    for (const auto& c : cases) {
        const auto answer = run(client.string(), {runtime, "raw", c.kind});
        EXPECT_TRUE(std::regex_match(answer, c.expected)) << c.kind << ": " << answer;
        EXPECT_EQ(ask("status"), "mode full session 1 refusal none revert none");
    }
    EXPECT_TRUE(fansHeld());
}

// Bursts of hostile peers against a daemon whose client keeps the fans on automatic: 100
// unsigned connections at once are all closed unanswered, never more than the cap of them
// open, the client answered within 2 s all along; after a warm-up burst, more bursts leave
// the daemon's memory, threads and descriptors where they were.
TEST_F(FaultTest, BurstsOfHostilePeersAreClosedWithinTheCapAndLeaveTheDaemonFlat) {
    const std::string automatic = "mode automatic session 0 refusal none revert none";
    ASSERT_EQ(hold("automatic"), automatic);
    const auto found = daemonPid();
    ASSERT_TRUE(found);
    const int pid = *found;
    const long cap = long(xpc::limits().connectionsPerListener);
    const auto burst = [&] {
        const long threads = processStatus(pid, "Threads"), descriptors = openDescriptors(pid);
        std::atomic<bool> done{false};
        std::atomic<long> mostThreads{0}, mostDescriptors{0};
        std::thread sampler([&] {
            while (!done) {
                mostThreads = std::max(mostThreads.load(), processStatus(pid, "Threads"));
                mostDescriptors = std::max(mostDescriptors.load(), openDescriptors(pid));
                std::this_thread::sleep_for(1ms);
            }
        });
        auto peers = std::async(std::launch::async, [&] { return unsignedBurst(100); });
        do {
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(ask("status"), automatic);
            EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
            EXPECT_TRUE(fansReleased());
        } while (peers.wait_for(50ms) != std::future_status::ready);
        const auto result = peers.get();
        done = true;
        sampler.join();
        EXPECT_EQ(result.closed, 100);
        EXPECT_FALSE(result.answered);
        // A served connection takes a thread and three descriptors (socket, wake-up, pidfd).
        EXPECT_LE(mostThreads, threads + cap);
        EXPECT_LE(mostDescriptors, descriptors + 3 * cap);
        for (const char* kind : {"garbage", "selector", "max", "over"}) {
            const auto answer = run(client.string(), {runtime, "raw", kind});
            EXPECT_TRUE(std::regex_match(answer, std::regex("closed after [0-2] s, status no\n"))) << kind << ": " << answer;
        }
        EXPECT_TRUE(fansReleased());
    };
    burst();  // warm-up: caches, the log's socket, the allocator's pools
    std::this_thread::sleep_for(500ms);
    const long rss = processStatus(pid, "VmRSS"), threads = processStatus(pid, "Threads"), descriptors = openDescriptors(pid);
    for (int i = 0; i < 3; ++i) burst();
    EXPECT_TRUE(eventually([&] { return processStatus(pid, "Threads") == threads && openDescriptors(pid) == descriptors; }, 5s))
        << processStatus(pid, "Threads") << " threads (" << threads << " before), " << openDescriptors(pid)
        << " descriptors (" << descriptors << " before)";
    const long grown = processStatus(pid, "VmRSS") - rss;
    std::printf("daemon resident memory: %ld kB after the warm-up, %+ld kB after three more bursts\n", rss, grown);
    EXPECT_LT(grown, residentMarginKb) << "kB";
    EXPECT_EQ(ask("status"), automatic);
    EXPECT_EQ(daemonPid(), pid);
}
