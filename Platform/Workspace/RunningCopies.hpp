// The running copies of an application (NSRunningApplication looked up by bundle
// identifier): processes of this user whose executable lies in a bundle with that
// identifier, with their start times. Each copy holds a pidfd taken when it was listed and
// checked against the listed process, so asking it to quit or forcing it never reaches a
// process that later got the same pid.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Processes/Pidfd.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Platform/Workspace/RunningApplication.hpp"

namespace calvane {

struct RunningCopy {
    RunningApplication application;
    int64_t startMicroseconds = 0;  // since boot
    std::shared_ptr<proc::Pidfd> process;

    // The polite request to quit (SIGTERM); false when it could not be sent.
    bool terminate() const;
    // Forces it to quit (SIGKILL); false when it could not be sent.
    bool forceTerminate() const;
    bool isTerminated() const;
};

// The process's start time in microseconds since boot from /proc/PID/stat; none when it
// cannot be read.
std::optional<int64_t> processStartMicroseconds(int32_t pid, const proc::ProcFS& procfs);

// The command line of a process, one string per argument; none when it cannot be read.
std::optional<std::vector<std::string>> processArguments(int32_t pid, const std::string& procRoot = "/proc");

// The running applications of `bundleIdentifier` owned by this process's user, in pid
// order: not zombies, running from a bundle of that identifier, and, when `counts` is
// given, only those whose command line it accepts. This process is included when it
// qualifies. Copies whose start time cannot be read are left out.
std::vector<RunningCopy> runningCopies(const std::string& bundleIdentifier,
                                       const std::function<bool(const std::vector<std::string>&)>& counts = {},
                                       const proc::ProcFS& procfs = proc::ProcFS());

}  // namespace calvane
