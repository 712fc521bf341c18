/*
 * Gathers process counters in two passes: each process's own record first, then a `ps` listing for
 * those whose read was refused. Two listings in a row give such a process a CPU rate, which
 * carries its time forward until the next listing. `listed` and `listings` hold that state between
 * snapshots, so the rates rest on uptimes that rise from one call to the next.
 */
#include "Calvane/HeatMonitor/ProcessScanner.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "CalvaneCore/Saturating.hpp"
#include "CalvaneCore/UTF8.hpp"
#include "Platform/Processes/Run.hpp"

namespace calvane {

namespace {

constexpr double listingInterval = 10;       // seconds between listings once two exist
constexpr double longestRateInterval = 60;   // seconds over which a rate is still measured
// About 11.6 days of CPU time, the most a rate may add.
constexpr double largestExtrapolation = 1e15;  // nanoseconds

bool wasRefused(int error) { return error == EACCES || error == EPERM; }

}  // namespace

// Asks for the count first, then fills a buffer with 64 spare places for processes started in
// between. With 400 counted there are 464 places: an answer of 470 is cut to 464, a negative one
// to none.
std::vector<int32_t> listAllPIDs(const proc::ProcFS& procfs) {
    const int n = procfs.listAllPIDs(nullptr, 0);
    if (n <= 0) return {};
    const std::size_t capacity = static_cast<std::size_t>(n) + 64;
    std::vector<int32_t> pids(capacity, 0);
    const int result = procfs.listAllPIDs(pids.data(), static_cast<int>(capacity * sizeof(int32_t)));
    // The answer may count processes that did not fit; only the buffer's ids are read.
    pids.resize(std::min(static_cast<std::size_t>(std::max(result, 0)), capacity));
    return pids;
}

std::optional<std::string> runPS() {
    // The C locale keeps the columns in the form the listing parser reads.
    const auto result = proc::run("/bin/ps", {"-A", "-o", "pid=,time=,comm="}, {"LC_ALL=C"}, std::chrono::milliseconds(3000));
    // A run that did not end well gives nothing rather than part of a listing, since merge() drops
    // the processes a listing lacks.
    if (!result || !result->exitedNormally || result->exitStatus != 0) return std::nullopt;
    return utf8::decodeReplacingInvalid(result->output);
}

uint64_t fnv1a64(std::string_view text) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (const unsigned char byte : text) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// `records_` is built from `procfs_`, so `procfs_` must stay declared before it.
ProcessScanner::ProcessScanner(double ticks, std::string procRoot, PSRunner runner, RecordReader reader)
    : ticksToNanoseconds(ticks),
      procfs_(std::move(procRoot), ticks),
      records_(procfs_),
      runPS_(runner ? std::move(runner) : PSRunner(runPS)),
      readRecord_(std::move(reader)) {}

std::optional<std::string> ProcessScanner::listedCommand(int32_t pid) const {
    const auto it = listed.find(pid);
    if (it == listed.end()) return std::nullopt;
    return it->second.command;
}

CounterSnapshot ProcessScanner::snapshot(const std::map<int32_t, uint64_t>& gpuTime, double now) {
    CounterSnapshot snapshot;
    snapshot.time = now;
    std::vector<int32_t> unreadable;
    auto gpu = [&](int32_t pid) {
        const auto it = gpuTime.find(pid);
        return it == gpuTime.end() ? 0 : it->second;
    };
    for (const int32_t pid : listAllPIDs(procfs_)) {
        if (pid <= 0) continue;
        proc::RUsageInfo info;
        if (!(readRecord_ ? readRecord_(pid, info) : records_.read(pid, info))) {
            // Only a refused read is something a listing can fill in. A process that ended
            // between the list and the read is gone for `ps` too: running it would cost
            // several whole samples for nothing.
            if (wasRefused(errno)) unreadable.push_back(pid);
            continue;
        }
        ProcessCounters counters{pid, info.startAbsoluteTime, 0, std::nullopt, gpu(pid), std::move(info.command)};
        const uint64_t ticks = saturatingAdd(info.userTime, info.systemTime);
        counters.cpuNanoseconds = clampedUInt64(static_cast<double>(ticks) * ticksToNanoseconds);
        // Zero energy counts as no figure and is left absent.
        if (info.energyNanojoules != 0) counters.energyNanojoules = info.energyNanojoules;
        snapshot.processes.emplace(pid, counters);
    }
    records_.keepOnlyRead();
    if (unreadable.empty()) return snapshot;

    // After listings at 0 and 5 s, a snapshot at 12 s reuses them and one at 15 s lists again.
    const bool skip = listings.size() == 2 && now >= listings.back() && now - listings.back() < listingInterval;
    if (!skip) {
        // A failed run changes neither `listed` nor `listings`: old entries go on being
        // extrapolated, and the next snapshot that needs a listing tries again.
        if (const auto text = runPS_()) merge(ProcessListing::parse(*text), std::set<int32_t>(unreadable.begin(), unreadable.end()), now);
    }
    for (const int32_t pid : unreadable) {
        const auto it = listed.find(pid);
        if (it == listed.end()) continue;
        const Listed& entry = it->second;
        uint64_t cpu = entry.cpuNanoseconds;
        // An entry listed with 2e9 ns at 100 s and a rate of 5e8 ns/s counts 4e9 ns at 104 s.
        // Without a rate it stands still until the next listing.
        if (entry.rate && now > entry.time) {
            cpu = saturatingAdd(cpu, clampedUInt64(std::min(*entry.rate * (now - entry.time), largestExtrapolation)));
        }
        snapshot.processes.emplace(pid, ProcessCounters{pid, fnv1a64(entry.command), cpu, std::nullopt, gpu(pid), entry.command});
    }
    return snapshot;
}

void ProcessScanner::merge(const std::vector<ProcessListing::Entry>& listing, const std::set<int32_t>& unreadable, double now) {
    std::map<int32_t, Listed> fresh;
    for (const auto& entry : listing) {
        if (!unreadable.count(entry.pid)) continue;
        const uint64_t cpu = entry.cpuNanoseconds();
        std::optional<double> rate;
        if (const auto old = listed.find(entry.pid); old != listed.end()) {
            const double elapsed = now - old->second.time;
            // A changed command or a lower CPU time means the two figures may belong to different
            // processes, so no rate is taken. Otherwise 12e9 ns at 100 s and 13e9 ns at 110 s give
            // 1e8 ns/s.
            if (old->second.command == entry.command && cpu >= old->second.cpuNanoseconds && elapsed > 0 &&
                elapsed <= longestRateInterval)
                rate = static_cast<double>(cpu - old->second.cpuNanoseconds) / elapsed;
        }
        fresh[entry.pid] = Listed{entry.command, cpu, now, rate};
    }
    listed = std::move(fresh);
    listings.push_back(now);
    if (listings.size() > 2) listings.erase(listings.begin(), listings.end() - 2);
}

}  // namespace calvane
