// What a verified process is, so that its later messages can be checked against it: the
// executable file it runs (device and inode) and the process's start time, read through a
// pidfd. And whether a process may be running code other than its program's: a dynamic-loader
// override in the environment it started with, or a tracer attached (the Linux counterpart
// of a hardened runtime that refuses injected code).
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

namespace calvane::proc {
class Pidfd;
}

namespace calvane::codesign {

struct ProcessImage {
    dev_t device = 0;
    ino_t inode = 0;
    unsigned long long startTime = 0;  // clock ticks after boot (/proc/PID/stat, field 22)
    bool operator==(const ProcessImage&) const = default;
};

// The start time of process `pid`; none when it is gone or cannot be read.
std::optional<unsigned long long> processStartTime(pid_t pid);

// The image of the process the pidfd names, with the executable given by `executableFd` (one
// opened from its /proc/PID/exe); none when the process ended (its pid may name another now).
std::optional<ProcessImage> imageOf(const proc::Pidfd& process, int executableFd);
// The same, looking the executable up now.
std::optional<ProcessImage> currentImage(const proc::Pidfd& process);

// Why process `pid` may be under another process's control now: a tracer attached, or its
// status unreadable. None when neither holds.
std::optional<std::string> tracingRisk(pid_t pid);

// Makes this process non-dumpable, as a hardened runtime does: from then on no other process
// of the same user may trace it, read its memory or take its descriptors. False when the
// kernel refused.
bool refuseInspection();

// Why process `pid` may run injected code: LD_PRELOAD, LD_AUDIT or LD_LIBRARY_PATH set (not
// empty) in the environment it started with, a tracer attached, or either unreadable. None
// when neither holds.
std::optional<std::string> codeInjectionRisk(pid_t pid);

}  // namespace calvane::codesign
