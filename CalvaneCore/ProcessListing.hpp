// Reads the process listing that `ps -o pid=,time=,comm=` prints (no header): one
// process a line with its id, accumulated CPU time and command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calvane::ProcessListing {

struct Entry {
    int32_t pid = 0;
    double cpuSeconds = 0;
    std::string command;

    // The CPU time in whole nanoseconds, capped at 1e9 s; 0 unless positive and finite.
    uint64_t cpuNanoseconds() const;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// The entries in line order. Lines that do not read as a process are left out.
std::vector<Entry> parse(std::string_view listing);

// A CPU time in the forms ss, mm:ss, hh:mm:ss or dd-hh:mm:ss, the last field with an
// optional fraction ("1:02.50"), in seconds; nothing when it does not read.
std::optional<double> cpuSeconds(std::string_view text);

}  // namespace calvane::ProcessListing
