/*
 * Checks how process records are read from the real /proc and from a made-up tree, and which of
 * them stay open between reads. The tests on /proc read this process and forked children that only
 * wait, which the tests then kill and reap. CPU times are compared as differences or ratios, and
 * open descriptors against a count taken at the start, so no test depends on absolute values from
 * the machine.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Platform/Files/tests/TempTree.hpp"
#include "Platform/Processes/RecordFiles.hpp"

using namespace calvane;

namespace {

uint64_t cpuOf(const proc::RUsageInfo& info) { return info.userTime + info.systemTime; }

// Runs on this thread until the process has used `seconds` more CPU time, as the kernel counts it.
void burnCPU(double seconds) {
    const auto used = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    const double until = used() + seconds;
    volatile uint64_t spin = 0;
    while (used() < until) spin = spin + 1;
}

// A child that waits until it is killed.
pid_t startWaitingChild() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // pause returns after a handled signal; the loop keeps the child from going on into the
        // test code.
        for (;;) ::pause();
    }
    return pid;
}

// `utime` lands in field 14 of the stat layout, counted in clock ticks; system time stays 0.
std::string recordLine(int pid, int utime) {
    return std::to_string(pid) + " (fake) S 1 1 1 0 -1 4194304 97 0 0 0 " + std::to_string(utime) +
           " 0 0 0 20 0 1 0 100 3133440 364 18446744073709551615 0 0 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
}

}  // namespace

TEST(RecordFiles, AKeptRecordReadsTheProcessAsItIsNow) {
    proc::RecordFiles records(proc::ProcFS("/proc"));
    proc::RUsageInfo first, second;
    ASSERT_TRUE(records.read(::getpid(), first));
    EXPECT_EQ(records.keptCount(), 1u);
    burnCPU(0.05);
    ASSERT_TRUE(records.read(::getpid(), second));
    EXPECT_EQ(records.keptCount(), 1u);
    // 50 ms were burned but only 30 ms are asked for, which leaves room for stat counting in whole
    // clock ticks.
    EXPECT_GE(cpuOf(second), cpuOf(first) + 30'000'000) << "the kept record must be read afresh, not remembered";
    EXPECT_EQ(second.startAbsoluteTime, first.startAbsoluteTime);
    EXPECT_EQ(second.command, first.command);
}

TEST(RecordFiles, LetsGoOfEndedProcessesAndOfThoseNotReadInARound) {
    proc::RecordFiles records(proc::ProcFS("/proc"));
    const std::size_t before = proc::RecordFiles::openDescriptors();
    const pid_t ending = startWaitingChild(), staying = startWaitingChild(), unread = startWaitingChild();
    // A failed fork gives -1, and kill(-1, ...) would signal every process it may, so the pids are
    // checked first.
    ASSERT_GT(ending, 0);
    ASSERT_GT(staying, 0);
    ASSERT_GT(unread, 0);
    proc::RUsageInfo info;
    for (const pid_t pid : {ending, staying, unread}) ASSERT_TRUE(records.read(pid, info));
    // Ends a round in which all three were read, so nothing is dropped; the next call judges only
    // the reads made after this one.
    records.keepOnlyRead();
    EXPECT_EQ(records.keptCount(), 3u);
    EXPECT_EQ(proc::RecordFiles::openDescriptors(), before + 3);

    ::kill(ending, SIGKILL);
    ::waitpid(ending, nullptr, 0);
    errno = 0;
    EXPECT_FALSE(records.read(ending, info));
    EXPECT_TRUE(errno == ENOENT || errno == ESRCH) << std::strerror(errno);
    // The failed read dropped the record itself, before keepOnlyRead: 3 becomes 2.
    EXPECT_EQ(records.keptCount(), 2u);
    EXPECT_TRUE(records.read(staying, info));
    records.keepOnlyRead();  // `unread` was not read in this round
    EXPECT_EQ(records.keptCount(), 1u);
    EXPECT_EQ(proc::RecordFiles::openDescriptors(), before + 1);
    EXPECT_TRUE(records.read(unread, info)) << "a record let go is opened again";

    for (const pid_t pid : {staying, unread}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
}

TEST(RecordFiles, KeepsNoMoreThanItsLimit) {
    proc::RecordFiles records(proc::ProcFS("/proc"), 1);
    const pid_t child = startWaitingChild();
    ASSERT_GT(child, 0);
    proc::RUsageInfo info;
    // The limit bounds what is kept, not what can be read: three reads of two processes succeed
    // with one slot.
    EXPECT_TRUE(records.read(::getpid(), info));
    EXPECT_TRUE(records.read(child, info));
    EXPECT_TRUE(records.read(child, info));
    EXPECT_EQ(records.keptCount(), 1u);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

TEST(RecordFiles, AFakeTreeIsReadAfreshEveryTime) {
    // A file replaced under a kept descriptor would go on reading the old one.
    fixtures::TempTree tree;
    tree.write("proc/42/stat", recordLine(42, 100));
    proc::RecordFiles records(proc::ProcFS(tree.path("proc")));
    proc::RUsageInfo info;
    ASSERT_TRUE(records.read(42, info));
    const uint64_t first = info.userTime;
    const auto replacement = tree.path("proc/42/stat.new");
    // The temporary stream is closed at the end of this statement, so the text is written out
    // before the rename.
    std::ofstream(replacement) << recordLine(42, 200);
    std::filesystem::rename(replacement, tree.path("proc/42/stat"));
    ASSERT_TRUE(records.read(42, info));
    // 200 ticks against 100: the ratio holds whatever the length of a tick.
    EXPECT_EQ(info.userTime, 2 * first);
    EXPECT_EQ(records.keptCount(), 0u);
}
