#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Platform/Files/tests/TempTree.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Platform/Testing/ChildProcess.hpp"

using namespace calvane;

namespace {

// A /proc/PID/stat line with the given name, CPU ticks and start ticks.
std::string stat(int pid, const std::string& name, int utime, int stime, int start) {
    std::string s = std::to_string(pid) + " (" + name + ") S 1 1 1 0 -1 4194304 97 0 0 0 ";
    s += std::to_string(utime) + " " + std::to_string(stime) + " 0 0 20 0 1 0 " + std::to_string(start);
    return s + " 3133440 364 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
}

}  // namespace

TEST(ProcFS, ParsesTheNameUpToTheLastParenthesis) {
    const uint64_t tick = 10'000'000;
    for (const std::string name : {"cat", "a) b (c", "with spaces ", ")", "x) 99 99 99 (y", "two\nlines", "x)\n", ""}) {
        proc::RUsageInfo info;
        ASSERT_TRUE(proc::parseStat(stat(7, name, 150, 50, 4000), tick, info)) << name;
        EXPECT_EQ(info.command, name);
        EXPECT_EQ(info.state, 'S') << name;
        EXPECT_EQ(info.userTime, 1'500'000'000u) << name;
        EXPECT_EQ(info.systemTime, 500'000'000u) << name;
        EXPECT_EQ(info.startAbsoluteTime, 40'000'000'000u) << name;
        EXPECT_EQ(info.energyNanojoules, 0u);
    }
    proc::RUsageInfo info;
    EXPECT_FALSE(proc::parseStat("7 (cat) S 1 1", tick, info)) << "truncated";
    EXPECT_FALSE(proc::parseStat("7 cat S 1 1 1 0 -1 4 97 0 0 0 1 1 0 0 20 0 1 0 5 1", tick, info)) << "no name";
    EXPECT_FALSE(proc::parseStat("7 (cat) S 1 1 1 0 -1 4 97 0 0 0 -1 1 0 0 20 0 1 0 5 1", tick, info)) << "negative";
    // Figures too large for nanoseconds saturate instead of wrapping.
    ASSERT_TRUE(proc::parseStat("7 (c) S 1 1 1 0 -1 4 97 0 0 0 18446744073709551615 1 0 0 20 0 1 0 5 1", tick, info));
    EXPECT_EQ(info.userTime, UINT64_MAX);
}

TEST(ProcFS, ReadsAFakeTree) {
    fixtures::TempTree tree;
    tree.write("proc/1/stat", stat(1, "init", 1, 2, 3));
    tree.write("proc/42/stat", stat(42, "we) ird", 100, 0, 7));
    tree.mkdir("proc/77");  // vanished: its files are gone
    tree.mkdir("proc/self");
    tree.mkdir("proc/0123");
    tree.mkdir("proc/99999999999");
    tree.write("proc/uptime", "1.0 1.0\n");
    const proc::ProcFS procfs(tree.path("proc"));

    const int n = procfs.listAllPIDs(nullptr, 0);
    EXPECT_EQ(n, 3);
    std::vector<int32_t> pids(8, -1);
    ASSERT_EQ(procfs.listAllPIDs(pids.data(), 8 * 4), 3);
    std::sort(pids.begin(), pids.begin() + 3);
    EXPECT_EQ(std::vector<int32_t>(pids.begin(), pids.begin() + 3), (std::vector<int32_t>{1, 42, 77}));
    // A buffer too small for every process is filled and never overrun.
    std::vector<int32_t> small(3, -1);
    EXPECT_EQ(procfs.listAllPIDs(small.data(), 2 * 4), 2);
    EXPECT_EQ(small[2], -1);
    EXPECT_EQ(proc::ProcFS(tree.path("nothing")).listAllPIDs(nullptr, 0), -1);

    proc::RUsageInfo info;
    const uint64_t tick = 1'000'000'000 / static_cast<uint64_t>(::sysconf(_SC_CLK_TCK));
    ASSERT_TRUE(procfs.pidRusage(42, info));
    EXPECT_EQ(info.userTime, 100 * tick);
    EXPECT_EQ(info.startAbsoluteTime, 7 * tick);
    // Ticks of 40 ns: the scanner's conversion gives the nanoseconds back.
    ASSERT_TRUE(proc::ProcFS(tree.path("proc"), 40).pidRusage(42, info));
    EXPECT_EQ(info.userTime, 100 * tick / 40);
    EXPECT_EQ(info.startAbsoluteTime, 7 * tick);
    EXPECT_FALSE(procfs.pidRusage(77, info));
    EXPECT_FALSE(procfs.pidRusage(5, info));
    EXPECT_FALSE(procfs.pidRusage(0, info));
}

// The count before a listing comes from loadavg's task total when it reads, else from the folders.
TEST(ProcFS, CountsProcessesFromTheTaskTotalWhenItReads) {
    const struct {
        const char* loadavg;
        int count;
    } cases[] = {{"0.00 0.01 0.05 1/345 999\n", 345}, {"0.00 0.01 0.05 1/ 999\n", 2}, {"garbage", 2}, {"1 1 1 1/0 9", 2}};
    for (const auto& c : cases) {
        fixtures::TempTree tree;
        tree.mkdir("proc/1");
        tree.mkdir("proc/2");
        tree.write("proc/loadavg", c.loadavg);
        const proc::ProcFS procfs(tree.path("proc"));
        EXPECT_EQ(procfs.listAllPIDs(nullptr, 0), c.count) << c.loadavg;
        std::vector<int32_t> pids(8, -1);
        EXPECT_EQ(procfs.listAllPIDs(pids.data(), 8 * 4), 2) << "the listing itself walks the folders";
    }
}

// A listing after a count: on a tree other than the kernel's own, every listing walks the
// folders, whatever loadavg says.
TEST(ProcFS, AFakeTreeIsListedAfreshEachTime) {
    fixtures::TempTree tree;
    tree.mkdir("proc/1");
    tree.write("proc/loadavg", "0.00 0.01 0.05 1/345 999\n");
    const proc::ProcFS procfs(tree.path("proc"));
    std::vector<int32_t> pids(8, -1);
    ASSERT_EQ(procfs.listAllPIDs(nullptr, 0), 345);
    ASSERT_EQ(procfs.listAllPIDs(pids.data(), 8 * 4), 1);
    tree.mkdir("proc/2");
    ASSERT_EQ(procfs.listAllPIDs(nullptr, 0), 345);
    EXPECT_EQ(procfs.listAllPIDs(pids.data(), 8 * 4), 2);
}

// On the kernel's proc file system a listing may be the last one again, but only while no
// process has started or ended: a new child is listed at once, an ended one is gone.
TEST(ProcFS, ListingsFollowProcessesThatStartAndEnd) {
    const proc::ProcFS procfs;
    const auto listing = [&procfs] {
        const int count = procfs.listAllPIDs(nullptr, 0);
        std::vector<int32_t> pids(static_cast<std::size_t>(std::max(count, 0)) + 64);
        const int listed = procfs.listAllPIDs(pids.data(), static_cast<int>(pids.size() * sizeof(int32_t)));
        pids.resize(static_cast<std::size_t>(std::max(listed, 0)));
        return pids;
    };
    const auto lists = [](const std::vector<int32_t>& pids, pid_t pid) { return std::ranges::find(pids, pid) != pids.end(); };
    EXPECT_TRUE(lists(listing(), ::getpid()));
    pid_t child = -1;
    {
        // A child that waits for its standard input to close.
        test::ChildProcess cat({"/bin/cat"});
        ASSERT_GT(cat.pid, 0);
        child = cat.pid;
        EXPECT_TRUE(lists(listing(), child));
        EXPECT_TRUE(lists(listing(), child));
    }  // ended and waited for
    EXPECT_FALSE(lists(listing(), child));
    EXPECT_FALSE(lists(listing(), child));
}

TEST(ProcFS, ExecutablePathFitsTheBufferOrIsRefused) {
    fixtures::TempTree tree;
    tree.link("proc/5/exe", "/opt/tool (deleted)");
    tree.link("proc/6/exe", "relative");
    const proc::ProcFS procfs(tree.path("proc"));
    char buffer[64];
    ASSERT_EQ(procfs.pidPath(5, buffer, sizeof buffer), 9);
    EXPECT_STREQ(buffer, "/opt/tool");
    EXPECT_EQ(procfs.pidPath(5, buffer, 9), 0) << "no room for the zero byte";
    EXPECT_EQ(procfs.pidPath(6, buffer, sizeof buffer), 0);
    EXPECT_EQ(procfs.pidPath(7, buffer, sizeof buffer), 0);
}

TEST(ProcFS, ReadsThisProcess) {
    const proc::ProcFS procfs;
    proc::RUsageInfo info;
    ASSERT_TRUE(procfs.pidRusage(::getpid(), info));
    EXPECT_GT(info.startAbsoluteTime, 0u);
    char buffer[4096];
    EXPECT_GT(procfs.pidPath(::getpid(), buffer, sizeof buffer), 0);
}

TEST(ProcFS, NamesTheProgramOfEveryProcess) {
    fixtures::TempTree tree;
    // Own process: the executable's link wins over what the process says of itself.
    tree.link("proc/5/exe", "/usr/bin/dash");
    tree.write("proc/5/stat", stat(5, "sh", 0, 0, 1));
    tree.write("proc/5/cmdline", std::string("/bin/sh\0-c\0true\0", 16));
    // A kernel thread: flags with PF_KTHREAD (0x200000), no link, an empty command line.
    std::string kthread = stat(6, "kworker/0:1-events", 0, 0, 1);
    kthread.replace(kthread.find("4194304"), 7, "2129984");
    tree.write("proc/6/stat", kthread);
    tree.write("proc/6/cmdline", "");
    // Other users' processes, whose link cannot be read: an absolute first argument...
    tree.write("proc/7/stat", stat(7, "sleep", 0, 0, 1));
    tree.write("proc/7/cmdline", std::string("/bin/sleep\0" "30\0", 14));
    // ... else the kernel's command name.
    tree.write("proc/8/stat", stat(8, "sshd", 0, 0, 1));
    tree.write("proc/8/cmdline", std::string("sshd: /usr/sbin/sshd -D\0", 24));
    tree.write("proc/9/stat", stat(9, "zombie", 0, 0, 1));

    const proc::ProcFS procfs(tree.path("proc"));
    EXPECT_EQ(procfs.programPath(5), "/usr/bin/dash");
    EXPECT_EQ(procfs.programPath(6), "kernel_task");
    EXPECT_EQ(procfs.programPath(7), "/bin/sleep");
    EXPECT_EQ(procfs.programPath(8), "sshd");
    EXPECT_EQ(procfs.programPath(9), "zombie");
    EXPECT_EQ(procfs.programPath(10), std::nullopt) << "gone";

    proc::RUsageInfo info;
    ASSERT_TRUE(procfs.pidRusage(6, info));
    EXPECT_TRUE(info.isKernelThread);
    EXPECT_EQ(info.command, "kworker/0:1-events");
    ASSERT_TRUE(proc::parseStat(stat(7, "a) b (c", 1, 1, 1), 1, info));
    EXPECT_EQ(info.command, "a) b (c");
    EXPECT_FALSE(info.isKernelThread);
}

// The record of one process's folder, for callers that compare start times exactly.
TEST(ProcFS, ReadsAStatRecordInClockTicks) {
    fixtures::TempTree tree;
    std::string zombie = stat(9, "two\nlines) Z", 150, 50, 4000);
    zombie.replace(zombie.find(") S "), 4, ") Z ");
    tree.write("proc/9/stat", zombie);
    tree.write("proc/10/stat", "10 (cut) S 1 1");
    const auto record = proc::readStat(tree.path("proc/9"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->command, "two\nlines) Z");
    EXPECT_EQ(record->state, 'Z');
    EXPECT_EQ(record->userTime, 150u);
    EXPECT_EQ(record->startAbsoluteTime, 4000u);
    EXPECT_FALSE(proc::readStat(tree.path("proc/10"))) << "does not parse";
    EXPECT_FALSE(proc::readStat(tree.path("proc/11"))) << "gone";
}

// The scanner tells a process that has gone from one it may not read by errno.
TEST(ProcFS, AFailedReadSaysWhyInErrno) {
    fixtures::TempTree tree;
    tree.mkdir("proc/77");  // its files gone with it
    tree.write("proc/78/stat", "78 (cut");
    tree.write("proc/79/stat", stat(79, std::string(5000, 'x'), 1, 1, 1));  // longer than any record
    tree.mkdir("proc/80/stat");
    const proc::ProcFS procfs(tree.path("proc"));
    const struct {
        int32_t pid;
        int error;
    } cases[] = {{77, ENOENT}, {5, ENOENT}, {78, EINVAL}, {79, EINVAL}, {80, EISDIR}, {0, ESRCH}};
    for (const auto& c : cases) {
        proc::RUsageInfo info;
        errno = 0;
        EXPECT_FALSE(procfs.pidRusage(c.pid, info)) << c.pid;
        EXPECT_EQ(errno, c.error) << c.pid << ": " << std::strerror(errno);
        EXPECT_EQ(info.command, "") << "nothing half-read is left behind";
    }

    // A real process that has ended and been reaped.
    pid_t child = -1;
    char path[] = "/bin/true";
    char* argv[] = {path, nullptr};
    ASSERT_EQ(::posix_spawn(&child, path, nullptr, nullptr, argv, environ), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    proc::RUsageInfo info;
    EXPECT_FALSE(proc::ProcFS().pidRusage(child, info));
    EXPECT_TRUE(errno == ENOENT || errno == ESRCH) << std::strerror(errno);
}
