// What the process itself uses, for the modes that watch for leaks: its private memory,
// its open files and the CPU time of it and its children. The /proc readers take the root
// of /proc so tests can build a fake tree; a figure that cannot be read is absent, never 0.
#pragma once

#include <optional>
#include <string>

namespace calvane {

// The memory the process dirtied itself, without library pages: RssAnon plus VmSwap of
// <procRoot>/self/status, in MB (2^20 bytes).
std::optional<double> physFootprintMB(const std::string& procRoot = "/proc");

// The entries of <procRoot>/self/fd (the listing's own descriptor included).
std::optional<int> openFileCount(const std::string& procRoot = "/proc");

// CPU seconds (user plus system) of the process and of its children that it has waited for.
struct CPUTimes {
    double own = 0;
    double children = 0;
};
CPUTimes cpuTimes();

}  // namespace calvane
