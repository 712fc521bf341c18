// The soak test's rules and its tick loop, apart from the monitor and panel it watches:
// which durations it takes, when a report row is due, how rows and the summary read, and
// the verdict. The loop runs on an injectable clock and wait, so tests drive it on
// virtual time.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Calvane/DeveloperModes/ResourceUse.hpp"
#include "Platform/Processes/RecordFiles.hpp"

namespace calvane {

// "Soak: pid <pid>, <whole s> s, panel open and redrawn (sampling every 2 s)" or
// "…, panel closed (sampling every 5 s)"; the seconds truncated toward zero.
std::string soakFirstLine(long pid, double seconds, bool panelOpen);
extern const char* const soakHeader;

struct SoakRow {
    double elapsed = 0;
    std::optional<double> footprint;  // MB
    std::optional<int> openFiles;
};

// The row's line, with "?" for a figure that could not be read followed by a line saying so.
std::vector<std::string> soakRowLines(const SoakRow& row, double cpuSelf, double cpuChildren, std::size_t samples);

// The warm-up row: the second when there are at least three rows, else the first.
std::size_t warmUpRowIndex(std::size_t rowCount);

struct SoakVerdict {
    std::string summary;  // "Memory after warm-up … average CPU incl. ps …%"
    bool passes = false;
};
// Passes when memory grew by less than 10 MB, open files by at most 4 and the average CPU
// stayed below 5 % (panel open) or 1 % (closed); a figure that could not be read fails.
SoakVerdict soakVerdict(const SoakRow& warmUp, const SoakRow& end, double averageCPU, bool panelOpen);

// What the tick loop works with.
struct SoakEnvironment {
    std::function<double()> now;                                         // continuous clock, seconds
    std::function<void(double deadline, std::function<void()>)> waitUntil;  // resumes on the main thread
    std::function<CPUTimes()> cpu = cpuTimes;
    std::function<std::optional<double>()> footprint = [] { return physFootprintMB(); };
    // The processes' records that the sampler keeps open come and go with the processes: not counted.
    std::function<std::optional<int>()> openFiles = [] {
        const auto count = openFileCount();
        if (!count) return count;
        return std::optional<int>(*count - static_cast<int>(proc::RecordFiles::openDescriptors()));
    };
    std::function<std::size_t()> samples;  // points in the monitor's published history
    std::function<void()> redraw;          // lays the panel out and draws it (panel open only)
    std::function<void()> stop;            // stops the monitor
    std::ostream* out = nullptr;
};

// The clock that counts through sleep and waits on it (a timerfd), resuming on the calling
// thread's Qt event loop: what the soak runs on outside tests.
void useContinuousClock(SoakEnvironment& environment);

struct SoakSettings {
    bool panelOpen = true;
    double duration = 0;
    double reportEvery = 30;
};

// Prints the first line and the header, then ticks every 2 s until a row at or after the
// duration, then stops the monitor, prints the summary and the verdict and hands the exit
// status to `done`. Returns at once; the caller refuses bad durations first.
void runSoakTicks(SoakEnvironment environment, SoakSettings settings, std::function<void(int)> done);

}  // namespace calvane
