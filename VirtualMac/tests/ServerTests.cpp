#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <csignal>

#include <grp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "CalvaneCore/SMCValue.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/IOKit/SMCSocket.hpp"
#include "Platform/Kernel/SystemFacts.hpp"
#include "Platform/Kernel/ThermalState.hpp"
#include "VirtualMac/ControlClient.hpp"
#include "VirtualMac/HostLoad.hpp"
#include "VirtualMac/Server.hpp"

using namespace calvane;
using namespace calvane::virtualmac;
namespace fs = std::filesystem;

namespace {

struct ServerTest : ::testing::Test {
    std::string directory;
    std::string socket;
    VirtualSMC smc{*profileNamed("test")};
    std::unique_ptr<Server> server;
    std::thread loop;
    std::atomic<pid_t> loopThread{0};  // the loop's thread id, once it runs

    void SetUp() override {
        char pattern[] = "/tmp/calvane-vmac-XXXXXX";
        directory = ::mkdtemp(pattern);
        socket = directory + "/run/smc.sock";
        server = std::make_unique<Server>(smc, socket);
    }
    void startServing() {
        ASSERT_EQ(server->start(), std::nullopt);
        loop = std::thread([this] {
            loopThread = static_cast<pid_t>(::syscall(SYS_gettid));
            server->run();
        });
    }
    void stopServing() {
        if (!loop.joinable()) return;
        server->stop();
        loop.join();
    }
    void TearDown() override {
        stopServing();
        server.reset();
        fs::remove_all(directory);
    }

    // One raw exchange on a fresh connection: `bytes` out, an 80-byte reply back.
    std::optional<SMCParameterBlock> exchange(int fd, const SMCParameterBlock& request) {
        const auto raw = request.encoded();
        std::array<uint8_t, 80> reply{};
        if (!sendAll(fd, raw.data(), raw.size()) || !receiveAll(fd, reply.data(), reply.size())) return std::nullopt;
        return SMCParameterBlock::decode(reply);
    }
};

SMCParameterBlock keyInfo(std::string_view key) {
    SMCParameterBlock b;
    b.command = SMCCommand::readKeyInfo;
    b.key = SMCDecoding::fourCharCode(key);
    return b;
}

}  // namespace

TEST_F(ServerTest, PublishesFactsWhileRunningAndCleansUp) {
    startServing();
    const auto facts = decodeFactsFile([&] {
        std::ifstream in(factsPathForSocket(socket));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    ASSERT_TRUE(facts);
    EXPECT_EQ(*facts, smc.profile().facts);
    EXPECT_EQ(virtualMacFacts(socket), smc.profile().facts);
    const auto energy = ioreport::virtualMacEnergy(socket);
    ASSERT_TRUE(energy);
    EXPECT_FALSE(energy->channels.empty());
    EXPECT_EQ(fs::status(socket).permissions() & fs::perms::others_write, fs::perms::others_write);
    EXPECT_EQ(fs::status(controlPathForSocket(socket)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // A second server on the same socket refuses to start and leaves the first alone.
    VirtualSMC other(*profileNamed("intel"));
    {
        Server second(other, socket);
        EXPECT_TRUE(second.start());
    }
    EXPECT_TRUE(fs::exists(socket));

    stopServing();
    server.reset();
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_FALSE(fs::exists(controlPathForSocket(socket)));
    EXPECT_FALSE(fs::exists(factsPathForSocket(socket)));
    EXPECT_FALSE(fs::exists(ioreport::energyPathForSocket(socket)));
}

TEST_F(ServerTest, RefusesToReplaceAFileThatIsNotASocket) {
    fs::create_directories(fs::path(socket).parent_path());
    std::ofstream(socket) << "keep me";
    EXPECT_TRUE(server->start());
    server.reset();
    std::ifstream in(socket);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
}

TEST_F(ServerTest, MalformedAndTruncatedRequestsDoNotStopOthers) {
    startServing();
    Fd truncated = connectToSMC(socket);
    ASSERT_TRUE(truncated);
    ASSERT_TRUE(sendAll(truncated.get(), "0123456789", 10));
    truncated.reset();

    Fd flood = connectToSMC(socket);
    const std::vector<char> junk(256 * 1024, 'x');
    sendAll(flood.get(), junk.data(), junk.size());  // never reads its answers: cut off

    Fd client = connectToSMC(socket);
    SMCParameterBlock bad = keyInfo("FNum");
    bad.command = 42;
    EXPECT_EQ(exchange(client.get(), bad)->result, SMCResult::badCommand);
    const auto good = exchange(client.get(), keyInfo("FNum"));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->result, 0);
    EXPECT_EQ(SMCDecoding::string(good->dataType), "ui8 ");
    client.reset();
    flood.reset();
}

TEST_F(ServerTest, AStalledTruncatedRequestIsClosedAndAHalfClosedPeerGetsItsAnswers) {
    server->partialRequestTimeout = std::chrono::milliseconds(100);
    startServing();

    // Half a request, then waiting for an answer that cannot come: the server hangs up.
    Fd stalled = connectToSMC(socket);
    ASSERT_TRUE(sendAll(stalled.get(), "0123456789", 10));
    char byte;
    EXPECT_EQ(::recv(stalled.get(), &byte, 1, 0), 0);
    stalled.reset();

    // Whole requests followed by the end of sending are still answered.
    Fd halfClosed = connectToSMC(socket);
    const auto a = keyInfo("FNum").encoded(), b = keyInfo("Ftst").encoded();
    ASSERT_TRUE(sendAll(halfClosed.get(), a.data(), a.size()));
    ASSERT_TRUE(sendAll(halfClosed.get(), b.data(), b.size()));
    ASSERT_EQ(::shutdown(halfClosed.get(), SHUT_WR), 0);
    std::array<uint8_t, 80> reply{};
    for (const char* key : {"FNum", "Ftst"}) {
        ASSERT_TRUE(receiveAll(halfClosed.get(), reply.data(), reply.size())) << key;
        const auto block = SMCParameterBlock::decode(reply);
        EXPECT_EQ(block.result, 0) << key;
        EXPECT_EQ(block.key, SMCDecoding::fourCharCode(key));
    }
    halfClosed.reset();

    // A client that keeps its requests whole is never timed out, however long it idles.
    Fd idle = connectToSMC(socket);
    ASSERT_TRUE(exchange(idle.get(), keyInfo("FNum")));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const auto later = exchange(idle.get(), keyInfo("FNum"));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->result, 0);
    idle.reset();
}

TEST_F(ServerTest, PeersThatAreNotRootCannotWriteOrControl) {
    server->peerUid = [](int) { return std::optional<uint32_t>(1000); };
    startServing();
    EXPECT_EQ(sendControl(socket, "load 1"), std::nullopt);

    Fd client = connectToSMC(socket);
    SMCParameterBlock w = keyInfo("Ftst");
    w.command = SMCCommand::write;
    w.dataSize = 1;
    w.bytes[0] = 1;
    EXPECT_EQ(exchange(client.get(), w)->result, SMCResult::error);
    client.reset();
    stopServing();
    EXPECT_EQ(smc.keys().number("Ftst"), 0);
    EXPECT_FALSE(smc.scriptedLoad());
}

TEST_F(ServerTest, RootControlsTheModelOverItsSocket) {
    startServing();
    EXPECT_EQ(sendControl(socket, "load 0.75"), "ok");
    EXPECT_EQ(sendControl(socket, "gpu-load 0.3"), "ok");
    EXPECT_EQ(sendControl(socket, "fly"), "error: unknown command");

    // The energy file follows the model's steps: counters grow, the GPU shows its load.
    const auto cpuEnergy = [](const ioreport::VirtualMacEnergy& e) {
        for (const auto& c : e.channels)
            if (c.name == "CPU Energy") return c.value;
        return uint64_t{0};
    };
    const uint64_t first = cpuEnergy(*ioreport::virtualMacEnergy(socket));
    std::optional<ioreport::VirtualMacEnergy> later;
    for (int i = 0; i < 200; ++i) {
        later = ioreport::virtualMacEnergy(socket);
        if (later && cpuEnergy(*later) > first && later->accelerators.at(0).performanceStatistics["Device Utilization %"] == 30)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(later);
    EXPECT_GT(cpuEnergy(*later), first);
    EXPECT_EQ(later->accelerators.at(0).performanceStatistics["Device Utilization %"], 30);
    stopServing();
    EXPECT_EQ(smc.scriptedLoad(), 0.75);
}

TEST_F(ServerTest, FilesBesideTheSocketAreNeverWrittenThroughAPlantedLink) {
    // The temporary names a server once used, planted as links to a file of the victim's.
    fs::create_directories(fs::path(socket).parent_path());
    const fs::path victim = fs::path(directory) / "victim";
    std::ofstream(victim) << "untouched";
    for (const std::string& file : {factsPathForSocket(socket), ioreport::energyPathForSocket(socket)})
        fs::create_symlink(victim, file + ".tmp-" + std::to_string(::getpid()));
    startServing();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // a few energy rewrites
    stopServing();
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "untouched");
}

// Runs as root only: a child that becomes an ordinary user opens 200 idle connections and
// holds them while root keeps asking.
TEST_F(ServerTest, RootIsServedWhileAnotherUserHoldsEveryConnectionItCan) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as uid 65534";
    fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    startServing();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.copy(address.sun_path, sizeof address.sun_path - 1);

    int readyEnds[2], doneEnds[2];
    ASSERT_EQ(::pipe(readyEnds), 0);
    const Fd ready[2] = {Fd(readyEnds[0]), Fd(readyEnds[1])};
    ASSERT_EQ(::pipe(doneEnds), 0);
    const Fd done[2] = {Fd(doneEnds[0]), Fd(doneEnds[1])};
    // Whatever way the test ends, the child goes with it.
    struct Child {
        pid_t pid = -1;
        ~Child() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } child;
    child.pid = ::fork();
    ASSERT_GE(child.pid, 0);
    if (child.pid == 0) {
        // Only system calls from here on: the parent has other threads.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(255);
        int fds[200];
        for (int& fd : fds) {
            fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        }
        char c = 'r';
        [[maybe_unused]] ssize_t n = ::write(ready[1].get(), &c, 1);
        n = ::read(done[0].get(), &c, 1);
        int open = 0;
        for (int fd : fds) {
            char byte;
            const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (got < 0 && errno == EAGAIN) ++open;
        }
        ::_exit(open);
    }
    char c;
    ASSERT_EQ(::read(ready[0].get(), &c, 1), 1) << "the child did not get going";
    for (int round = 0; round < 10; ++round) {
        Fd client = connectToSMC(socket);
        ASSERT_TRUE(client) << round;
        const auto reply = exchange(client.get(), keyInfo("FNum"));
        ASSERT_TRUE(reply) << round;
        EXPECT_EQ(reply->result, 0) << round;
        client.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(::write(done[1].get(), "d", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    child.pid = -1;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 255) << "the child could not become uid 65534";
    EXPECT_EQ(static_cast<std::size_t>(WEXITSTATUS(status)), Server::maximumClientsPerUser)
        << "connections the other user kept";
}

TEST(HostLoad, BusyCPUsFromProcStat) {
    char pattern[] = "/tmp/calvane-stat-XXXXXX";
    const std::string root = ::mkdtemp(pattern);
    fs::create_directories(root + "/proc");
    const auto writeStat = [&](const std::string& cpu) {
        std::ofstream(root + "/proc/stat") << "cpu  " << cpu << "\ncpu0 1 1 1 1 1 1 1 1\ncpu1 1 1 1 1 1 1 1 1\nintr 5\n";
    };
    HostLoad load(root);
    writeStat("100 0 100 800 0 0 0 0 0 0");
    EXPECT_EQ(load.busyCPUs(), std::nullopt);  // the first reading is the baseline
    writeStat("250 0 150 900 100 0 0 0 0 0");  // +200 busy of +400 total on 2 CPUs
    EXPECT_DOUBLE_EQ(*load.busyCPUs(), 1.0);
    fs::remove(root + "/proc/stat");
    EXPECT_EQ(load.busyCPUs(), std::nullopt);
    fs::remove_all(root);
}

TEST_F(ServerTest, PublishesTheThermalStateAControlSetsAndRemovesItOnExit) {
    startServing();
    EXPECT_EQ(virtualMacThermalState(socket), ThermalState::nominal);
    // Published before the answer goes out, so the state holds as soon as "ok" is read.
    EXPECT_EQ(sendControl(socket, "thermal-state serious"), "ok");
    EXPECT_EQ(virtualMacThermalState(socket), ThermalState::serious);
    EXPECT_EQ(sendControl(socket, "thermal-state auto"), "ok");
    EXPECT_EQ(virtualMacThermalState(socket), ThermalState::nominal);
    stopServing();
    server.reset();
    EXPECT_FALSE(fs::exists(thermalStatePathForSocket(socket)));
    EXPECT_EQ(virtualMacThermalState(socket), std::nullopt);
}

namespace {

// The voluntary context switches of thread `tid` of this process so far: each is a wake-up
// after it slept.
std::optional<long> voluntarySwitches(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
    return std::nullopt;
}

uint64_t cpuMillijoules(const std::string& socket) {
    const auto energy = ioreport::readEnergyFile(socket);
    if (!energy) return 0;
    for (const auto& channel : energy->channels)
        if (channel.name == "CPU Energy") return channel.value;
    return 0;
}

}  // namespace

// With no client the loop sleeps instead of stepping the model at every tick; a client that
// comes finds the model moved on through the whole stretch.
TEST_F(ServerTest, AnIdleServerSleepsAndCatchesUpWhenAClientComes) {
    ASSERT_EQ(smc.control("load 1"), "ok");
    const auto started = std::chrono::steady_clock::now();
    startServing();
    while (!loopThread) std::this_thread::yield();
    const auto before = voluntarySwitches(loopThread);
    ASSERT_TRUE(before);
    // An idle stretch of 40 of the test profile's ticks.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto after = voluntarySwitches(loopThread);
    ASSERT_TRUE(after);
    EXPECT_LE(*after - *before, 3) << "an idle server woke for its ticks";

    // One exchange: the client has been taken in, and the model moved on when it was.
    Fd client = connectToSMC(socket);
    ASSERT_TRUE(client);
    ASSERT_TRUE(exchange(client.get(), keyInfo("FNum")));
    const double idleSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    client.reset();
    // At full load the CPU draws far more than at idle: the whole stretch at idle power is
    // a lower bound a model moved on by a second at most would not reach.
    EXPECT_GE(cpuMillijoules(socket), static_cast<uint64_t>(2.0 * smc.profile().thermal.idleCPUWatts * 1000)) << idleSeconds;
}

// Readings after a stretch passed in one call equal those of a model ticked through it.
TEST(AdvanceInSteps, AStretchInOneCallEndsWhereTickingThroughItWould) {
    struct Case {
        const char* profile;
        double seconds;
        double load;
    };
    for (const Case c : {Case{"test", 3, 1}, Case{"laptop", 30, 1}, Case{"laptop", 30, 0.2}, Case{"desktop", 31, 0.7}}) {
        const auto profile = *profileNamed(c.profile);
        VirtualSMC once(profile), ticked(profile);
        EnergyCounters onceEnergy(profile), tickedEnergy(profile);
        advanceInSteps(once, onceEnergy, c.seconds, c.load);
        const auto ticks = static_cast<int>(std::lround(c.seconds / profile.tickSeconds));
        for (int i = 0; i < ticks; ++i) {
            ticked.advance(profile.tickSeconds, c.load);
            tickedEnergy.advance(profile.tickSeconds, ticked.model());
        }
        SCOPED_TRACE(c.profile);
        EXPECT_DOUBLE_EQ(once.model().cpuTemperature(), ticked.model().cpuTemperature());
        ASSERT_EQ(once.model().fans().size(), ticked.model().fans().size());
        for (std::size_t f = 0; f < once.model().fans().size(); ++f)
            EXPECT_DOUBLE_EQ(once.model().fans()[f].actualRPM, ticked.model().fans()[f].actualRPM);
        const auto a = onceEnergy.figures(once.model()), b = tickedEnergy.figures(ticked.model());
        ASSERT_EQ(a.channels.size(), b.channels.size());
        for (std::size_t i = 0; i < a.channels.size(); ++i)
            EXPECT_NEAR(static_cast<double>(a.channels[i].value), static_cast<double>(b.channels[i].value), 1) << a.channels[i].name;
        // The keys a client reads say the same.
        int compared = 0;
        for (const char* key : {"F0Ac", "F1Ac", "Tp01", "Tg05", "PSTR"}) {
            SMCParameterBlock request;
            request.command = SMCCommand::readKeyInfo;
            request.key = SMCDecoding::fourCharCode(key);
            const auto info = once.handle(request, 0);
            if (info.result != 0) continue;
            request.command = SMCCommand::read;
            request.dataSize = info.dataSize;
            EXPECT_EQ(once.handle(request, 0).bytes, ticked.handle(request, 0).bytes) << key;
            ++compared;
        }
        EXPECT_GE(compared, 3);
    }
}
