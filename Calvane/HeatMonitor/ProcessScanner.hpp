// Reads the cumulative counters of every process into one snapshot: CPU time, start time
// and energy from the kernel's per-process record, GPU time from the GPU figures. The
// processes whose record the kernel refuses to give out are counted from a `ps` listing,
// taken at most every 10 s once two exist, and kept moving between listings by their CPU
// rate. A process that ended while the scan ran is simply gone: no listing has it either.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "CalvaneCore/ProcessListing.hpp"
#include "CalvaneCore/Readings.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Platform/Processes/RecordFiles.hpp"

namespace calvane {

class ProcessScanner {
public:
    struct Listed {
        std::string command;
        uint64_t cpuNanoseconds = 0;
        double time = 0;              // uptime of the listing
        std::optional<double> rate;  // CPU nanoseconds per second, from this listing and the one before

        friend bool operator==(const Listed&, const Listed&) = default;
    };

    using PSRunner = std::function<std::optional<std::string>()>;
    // Reads one process's record as proc::ProcFS::pidRusage does: false with errno set
    // when it cannot.
    using RecordReader = std::function<bool(int32_t pid, proc::RUsageInfo& info)>;

    // Reads the /proc tree at `procRoot`, its CPU times in ticks of `ticksToNanoseconds`;
    // tests replace `runPS` by a scripted listing and `readRecord` by one that fails as told.
    explicit ProcessScanner(double ticksToNanoseconds, std::string procRoot = "/proc", PSRunner runPS = {},
                            RecordReader readRecord = {});

    // The counters of every process at uptime `at` (seconds), with the GPU time per
    // process from the GPU figures.
    CounterSnapshot snapshot(const std::map<int32_t, uint64_t>& gpuTime, double at);

    // The command of the process's entry in the latest listing.
    std::optional<std::string> listedCommand(int32_t pid) const;

    // Replaces `listed` with the entries of `listing` whose process is unreadable.
    void merge(const std::vector<ProcessListing::Entry>& listing, const std::set<int32_t>& unreadable, double at);

    const double ticksToNanoseconds;
    std::map<int32_t, Listed> listed;
    std::vector<double> listings;  // uptimes of the latest listings, oldest first, at most 2

private:
    proc::ProcFS procfs_;
    proc::RecordFiles records_;  // the processes' records, kept open from one snapshot to the next
    PSRunner runPS_;
    RecordReader readRecord_;
};

// The process ids of the system in the kernel's order; never more than fit the buffer.
std::vector<int32_t> listAllPIDs(const proc::ProcFS& procfs);

// One run of `/bin/ps -A -o pid=,time=,comm=`, ended after 3 s; its output when it exits
// with status 0.
std::optional<std::string> runPS();

// The 64-bit FNV-1a hash of the text's bytes: a start time for a process known only from
// its listing, stable while its command stays the same.
uint64_t fnv1a64(std::string_view text);

}  // namespace calvane
