// The kernel's process interfaces as the process scanner and resolver call them
// (proc_listallpids, proc_pid_rusage, proc_pidpath), read from a /proc tree whose root is
// a parameter so that tests run on a fake tree.
//
// Linux has no per-process energy counter, so `energyNanojoules` always reads 0 (absent).
// CPU times are reported in ticks of the length the host facts give the kernel's
// CPU-time counters (machTicksToNanoseconds, normally 1 ns), so that the scanner's
// conversion gives nanoseconds back; start times are in nanoseconds since boot.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Files/Fd.hpp"

namespace calvane::proc {

// The fields of the kernel's resource-usage record that the scanner reads.
struct RUsageInfo {
    uint64_t userTime = 0;          // ticks
    uint64_t systemTime = 0;        // ticks
    uint64_t startAbsoluteTime = 0;  // absolute time at which the process started
    uint64_t energyNanojoules = 0;  // 0: not counted
    std::string command;            // the kernel's name of the program it runs (exec changes it)
    bool isKernelThread = false;    // one of the kernel's own threads (PF_KTHREAD)
    char state = 0;                 // its state letter: 'R' running, 'S' sleeping, 'Z' a zombie...
};

// The name under which the kernel's own threads appear, as the Mac's kernel does.
inline constexpr std::string_view kernelTaskName = "kernel_task";

class ProcFS {
public:
    explicit ProcFS(std::string root = "/proc", double nanosecondsPerTick = 1.0);

    const std::string& root() const { return root_; }

    // With a null buffer: at least the number of processes (the system's task count where
    // the tree has loadavg, else the processes counted). Otherwise fills at most
    // `bufferBytes / 4` ids and answers how many it wrote; -1 when /proc cannot be read.
    // On the kernel's proc file system of this process's own ids, a listing asked for right
    // after a count is the last listing again when loadavg shows that since the count before
    // that listing the kernel has handed out no id and no task has ended: walking every
    // process's folder is most of a listing's cost. (Copies of a ProcFS share that listing.)
    int listAllPIDs(int32_t* buffer, int bufferBytes) const;

    // Fills `info` from /proc/PID/stat; false when the process cannot be read, with errno
    // telling why, as the kernel's call does: ENOENT or ESRCH when the process has gone,
    // EACCES or EPERM when the read was refused, EINVAL for a record that does not parse.
    bool pidRusage(int32_t pid, RUsageInfo& info) const;
    // The same, handing over the record still open for reading again later (none, with
    // errno as above, when it cannot be read).
    Fd openAndReadRecord(int32_t pid, RUsageInfo& info) const;
    // Reads and parses a record opened and read before, again from its start.
    bool readRecordAgain(int fd, RUsageInfo& info) const { return readRecord(fd, true, info); }

    // The program a process runs, for naming it and grouping its heat, answered for every
    // process as the Mac's path call does: the executable from /proc/PID/exe; for a kernel
    // thread, which has none, "kernel_task"; for a process whose link cannot be read
    // (another user's, without root), what it says it runs: the first argument of its
    // command line when that is an absolute path, else the kernel's command name. Those
    // last two come from the process itself, so they never identify a peer.
    std::optional<std::string> programPath(int32_t pid) const;

    // `programPath` into `buffer` (zero-terminated); answers its length, or 0 when there
    // is none or it does not fit.
    int pidPath(int32_t pid, char* buffer, uint32_t bufferSize) const;

    // The user id the process runs as (the owner of its /proc folder); none when it is gone.
    std::optional<uint32_t> ownerUID(int32_t pid) const;

private:
    // Opens /proc/PID/stat (-1 with errno as for pidRusage).
    int openRecord(int32_t pid) const;
    // Reads and parses an open record, from its start when `fromStart` or from where it stands.
    bool readRecord(int fd, bool fromStart, RUsageInfo& info) const;

    struct Listing;

    std::string root_;
    uint64_t nanosecondsPerClockTick_;
    double nanosecondsPerTick_;
    std::shared_ptr<Listing> listing_;
};

// Whether the tree at `root` is the kernel's proc file system (not a copy or a fake tree).
bool isKernelProcFS(const std::string& root);

// PF_KTHREAD of the flags in /proc/PID/stat.
inline constexpr uint64_t kernelThreadFlag = 0x00200000;

// Parses the text of /proc/PID/stat into nanoseconds (CPU times and start time), the
// command name, the state and the kernel-thread flag. The command name may hold spaces,
// ')' and line breaks, so it runs to the last ')' and the fields are read after it.
bool parseStat(std::string_view stat, uint64_t nanosecondsPerClockTick, RUsageInfo& info);

// The stat record in a process's folder (/proc/PID of a tree), parsed with its times left
// in the kernel's clock ticks (so a start time compares exactly); none when it cannot be
// read or does not parse.
std::optional<RUsageInfo> readStat(const std::string& processFolder);

}  // namespace calvane::proc
