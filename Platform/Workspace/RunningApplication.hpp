// Running applications (AppKit's NSRunningApplication), looked up by process id: a
// process whose executable lies directly in `<Name>.app/Contents/MacOS/` is a running
// application of that bundle, with its identifier and name from the bundle's Info.plist.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Processes/Processes.hpp"

namespace calvane {

struct RunningApplication {
    int32_t processIdentifier = 0;
    std::string bundleURL;      // path of the .app folder
    std::string executableURL;  // path of the executable
    std::optional<std::string> bundleIdentifier;
    // CFBundleDisplayName, else CFBundleName, else the bundle's folder name without ".app".
    std::string localizedName;

    // The running application of `pid`, or nothing when the process is not one.
    static std::optional<RunningApplication> withProcessIdentifier(int32_t pid, const proc::ProcFS& procfs);
    // The same for a process's executable path.
    static std::optional<RunningApplication> forExecutable(int32_t pid, const std::string& executablePath);

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The executable path of a process as proc_pidpath gives it (PROC_PIDPATHINFO_MAXSIZE
// bytes at most), decoded as UTF-8 with invalid sequences replaced.
std::optional<std::string> executablePath(int32_t pid, const proc::ProcFS& procfs);

}  // namespace calvane
