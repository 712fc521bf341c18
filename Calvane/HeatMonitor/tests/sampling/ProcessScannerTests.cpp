#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>

#include "Calvane/HeatMonitor/ProcessScanner.hpp"
#include "Platform/Files/tests/TempTree.hpp"

using namespace calvane;

namespace {

// /proc/PID/stat with CPU and start times in clock ticks.
std::string stat(int pid, const std::string& name, uint64_t utime, uint64_t stime, uint64_t start) {
    return std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1 4194304 97 0 0 0 " + std::to_string(utime) + " " +
           std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start) + " 3133440 364 0 0 0 0 0\n";
}

uint64_t tick() { return 1'000'000'000 / static_cast<uint64_t>(::sysconf(_SC_CLK_TCK)); }

// Readable processes 1 and 42 (its name holds ") " and spaces), and 500, 501 whose
// records the kernel refuses to give out; the ps runner answers the scripted listings in
// turn and counts its runs.
struct ScannerFixture {
    fixtures::TempTree tree;
    std::deque<std::optional<std::string>> listings;
    int runs = 0;
    std::map<int32_t, int> failures{{500, EPERM}, {501, EACCES}};  // process id: errno of its read

    ScannerFixture() {
        tree.write("proc/1/stat", stat(1, "init", 2, 1, 5));
        tree.write("proc/42/stat", stat(42, "my) app (x", 30, 20, 700));
        tree.mkdir("proc/500");
        tree.mkdir("proc/501");
    }

    ProcessScanner scanner(double ticks = 1) {
        return ProcessScanner(
            ticks, tree.path("proc"),
            [this]() -> std::optional<std::string> {
                ++runs;
                if (listings.empty()) return std::nullopt;
                auto next = listings.front();
                listings.pop_front();
                return next;
            },
            [this, procfs = proc::ProcFS(tree.path("proc"), ticks)](int32_t pid, proc::RUsageInfo& info) {
                if (const auto it = failures.find(pid); it != failures.end()) {
                    errno = it->second;
                    return false;
                }
                return procfs.pidRusage(pid, info);
            });
    }
};

}  // namespace

TEST(ProcessScanner, ReadsCountersAndGPUTime) {
    ScannerFixture f;
    f.tree.remove("proc/500");
    f.tree.remove("proc/501");
    auto scanner = f.scanner(2.5);
    const auto snapshot = scanner.snapshot({{42, 900}, {7, 1}}, 100);
    EXPECT_EQ(snapshot.time, 100);
    ASSERT_EQ(snapshot.processes.size(), 2u);
    const auto& p = snapshot.processes.at(42);
    EXPECT_EQ(p.startTime, 700 * tick());
    // The /proc reader counts in ticks of 2.5 ns, which the scanner turns back into nanoseconds.
    EXPECT_NEAR(static_cast<double>(p.cpuNanoseconds), 50.0 * tick(), 3);
    EXPECT_EQ(p.energyNanojoules, std::nullopt) << "Linux counts no energy per process";
    EXPECT_EQ(p.gpuNanoseconds, 900u);
    EXPECT_EQ(p.command, "my) app (x") << "the program's name, which exec changes";
    EXPECT_EQ(snapshot.processes.at(1).gpuNanoseconds, 0u);
    EXPECT_EQ(f.runs, 0) << "no unreadable process: no listing";
}

TEST(ProcessScanner, CountsUnreadableProcessesFromListingsAtMostEvery10Seconds) {
    ScannerFixture f;
    auto scanner = f.scanner();
    const auto listing = [](const char* cpu500) { return "  500 " + std::string(cpu500) + " worker\n  501 00:00:01 helper\n    1 0:05 init\n"; };
    f.listings = {listing("00:00:02"), listing("00:00:03")};

    auto s = scanner.snapshot({{500, 77}}, 100);
    EXPECT_EQ(f.runs, 1);
    ASSERT_TRUE(s.processes.count(500));
    EXPECT_EQ(s.processes.at(500).cpuNanoseconds, 2'000'000'000u);
    EXPECT_EQ(s.processes.at(500).startTime, fnv1a64("worker"));
    EXPECT_EQ(s.processes.at(500).command, "worker");
    EXPECT_EQ(s.processes.at(500).gpuNanoseconds, 77u);
    EXPECT_EQ(s.processes.at(1).startTime, 5 * tick()) << "a readable process is never taken from the listing";
    EXPECT_EQ(scanner.listedCommand(501), "helper");
    EXPECT_EQ(scanner.listedCommand(1), std::nullopt);

    s = scanner.snapshot({}, 110);
    EXPECT_EQ(f.runs, 2);
    EXPECT_EQ(scanner.listed.at(500).rate, 1e8);
    EXPECT_EQ(scanner.listed.at(501).rate, 0);
    EXPECT_EQ(scanner.listings, (std::vector<double>{100, 110}));

    // Between listings the counter moves on at the measured rate.
    s = scanner.snapshot({}, 112);
    EXPECT_EQ(s.processes.at(500).cpuNanoseconds, 3'200'000'000u);
    s = scanner.snapshot({}, 119.9);
    EXPECT_EQ(f.runs, 2);
    // At 120 a listing is due; this one fails, so nothing changes and the next sample tries again.
    s = scanner.snapshot({}, 120);
    EXPECT_EQ(f.runs, 3);
    EXPECT_EQ(s.processes.at(500).cpuNanoseconds, 4'000'000'000u);
    scanner.snapshot({}, 121);
    EXPECT_EQ(f.runs, 4);
    // A sample at an uptime below the newest listing runs ps too.
    f.listings = {listing("00:00:03")};
    scanner.snapshot({}, 50);
    EXPECT_EQ(f.runs, 5);
}

TEST(ProcessScanner, RateOnlyForTheSameCommandGrowingWithin60Seconds) {
    struct Case {
        std::string second;
        double at;
        bool hasRate;
    };
    const Case cases[] = {
        {"  500 00:00:03 worker\n", 110, true},
        {"  500 00:00:03 worker\n", 161, false},
        {"  500 00:00:03 other\n", 110, false},
        {"  500 00:00:01 worker\n", 110, false},
    };
    for (const auto& c : cases) {
        ScannerFixture f;
        auto scanner = f.scanner();
        f.listings = {"  500 00:00:02 worker\n", c.second};
        scanner.snapshot({}, 100);
        const auto s = scanner.snapshot({}, c.at);
        EXPECT_EQ(scanner.listed.at(500).rate.has_value(), c.hasRate) << c.second << c.at;
        EXPECT_FALSE(s.processes.count(501)) << "an unreadable process the listing lacks is left out";
    }
}

TEST(ProcessScanner, ExtrapolationIsCappedAndNeverWraps) {
    ScannerFixture f;
    auto scanner = f.scanner();
    f.listings = {""};
    scanner.snapshot({}, 100);  // takes the first listing (empty)
    scanner.listed[500] = ProcessScanner::Listed{"worker", UINT64_MAX - 5, 100, 1e30};
    scanner.listings = {100, 100};
    const auto s = scanner.snapshot({}, 105);
    EXPECT_EQ(s.processes.at(500).cpuNanoseconds, UINT64_MAX);
    scanner.listed[500] = ProcessScanner::Listed{"worker", 10, 100, 1e30};
    EXPECT_EQ(scanner.snapshot({}, 105).processes.at(500).cpuNanoseconds, 10 + 1'000'000'000'000'000u);
}

TEST(ProcessScanner, HelpersListPidsAndHash) {
    ScannerFixture f;
    auto pids = listAllPIDs(proc::ProcFS(f.tree.path("proc")));
    std::sort(pids.begin(), pids.end());
    EXPECT_EQ(pids, (std::vector<int32_t>{1, 42, 500, 501}));
    EXPECT_TRUE(listAllPIDs(proc::ProcFS(f.tree.path("none"))).empty());
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
}

TEST(ProcessScanner, RealPsListsAChildProcess) {
    pid_t child = -1;
    char path[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {path, seconds, nullptr};
    ASSERT_EQ(::posix_spawn(&child, path, nullptr, nullptr, argv, environ), 0);
    const auto text = runPS();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(text);
    const auto entries = ProcessListing::parse(*text);
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.pid == child; });
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->command, "sleep");
    EXPECT_GE(entries.size(), 2u);
}

// On Linux a read of another user's /proc/PID/stat fails only when the process has just
// ended, which ps cannot list either; only a refused read is worth a listing.
TEST(ProcessScanner, ListsOnlyForRefusedReadsNotForProcessesThatEnded) {
    const struct {
        int error;
        bool listed;
    } cases[] = {{ENOENT, false}, {ESRCH, false}, {EINVAL, false}, {EACCES, true}, {EPERM, true}};
    for (const auto& c : cases) {
        ScannerFixture f;
        f.failures = {{500, c.error}};
        f.tree.remove("proc/501");
        f.listings = {"  500 00:00:02 worker\n"};
        auto scanner = f.scanner();
        const auto s = scanner.snapshot({}, 100);
        EXPECT_EQ(f.runs, c.listed ? 1 : 0) << std::strerror(c.error);
        EXPECT_EQ(s.processes.count(500), c.listed ? 1u : 0u) << std::strerror(c.error);
        EXPECT_EQ(s.processes.size(), c.listed ? 3u : 2u) << "the readable processes are always counted";
    }
}

// Real children that end (killed and reaped) just before the scan reads them: the reads
// fail as the kernel fails them for a process that has gone, and no ps runs.
TEST(ProcessScanner, ProcessesEndingDuringTheScanRunNoPs) {
    std::map<pid_t, int> children;  // process id: errno of its read, once it has ended
    for (int i = 0; i < 8; ++i) {
        pid_t child = -1;
        char path[] = "/bin/sleep";
        char seconds[] = "60";
        char* argv[] = {path, seconds, nullptr};
        ASSERT_EQ(::posix_spawn(&child, path, nullptr, nullptr, argv, environ), 0);
        children.emplace(child, 0);
    }
    int runs = 0;
    const proc::ProcFS procfs;
    ProcessScanner scanner(
        1, "/proc",
        [&]() -> std::optional<std::string> {
            ++runs;
            return std::nullopt;
        },
        [&](int32_t pid, proc::RUsageInfo& info) {
            const auto child = children.find(pid);
            if (child == children.end()) return procfs.pidRusage(pid, info);
            if (child->second == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
            const bool read = procfs.pidRusage(pid, info);
            child->second = read ? -1 : errno;
            return read;
        });
    // The first two samples that meet an unreadable process would both list.
    for (const double at : {100.0, 102.0}) {
        const auto s = scanner.snapshot({}, at);
        for (const auto& [pid, error] : children) EXPECT_FALSE(s.processes.count(pid)) << pid;
    }
    for (const auto& [pid, error] : children) {
        if (error == 0) {  // never met by the scan (it cannot miss a child, but none is left running)
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        EXPECT_TRUE(error == ENOENT || error == ESRCH) << pid << ": " << error;
    }
    EXPECT_EQ(runs, 0);
}
