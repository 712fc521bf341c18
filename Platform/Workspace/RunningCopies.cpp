#include "Platform/Workspace/RunningCopies.hpp"

#include <algorithm>
#include <csignal>

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files/SmallFiles.hpp"

namespace calvane {
namespace {

// Longer command lines than this are not a copy's (the kernel allows far more).
constexpr std::size_t maximumCommandLineBytes = 256 * 1024;

// The state letter of /proc/PID/stat ('Z' for a zombie); 0 when unreadable.
char processState(int32_t pid, const std::string& root) {
    const auto stat = proc::readStat(root + "/" + std::to_string(pid));
    return stat ? stat->state : 0;
}

bool ownedByThisUser(int32_t pid, const std::string& root) {
    struct stat info {};
    if (::stat((root + "/" + std::to_string(pid)).c_str(), &info) != 0) return false;
    return info.st_uid == ::geteuid();
}

}  // namespace

bool RunningCopy::terminate() const { return process && process->sendSignal(SIGTERM); }
bool RunningCopy::forceTerminate() const { return process && process->sendSignal(SIGKILL); }
bool RunningCopy::isTerminated() const { return !process || !process->isAlive(); }

std::optional<int64_t> processStartMicroseconds(int32_t pid, const proc::ProcFS& procfs) {
    proc::RUsageInfo info;
    if (!procfs.pidRusage(pid, info)) return std::nullopt;
    return static_cast<int64_t>(info.startAbsoluteTime / 1000);
}

std::optional<std::vector<std::string>> processArguments(int32_t pid, const std::string& procRoot) {
    // A bounded read that reports failure: a stream iterator throws when the read fails, as
    // it does for a process that ends meanwhile (ESRCH).
    const auto read = files::readSmallFile(procRoot + "/" + std::to_string(pid) + "/cmdline", maximumCommandLineBytes);
    if (!read) return std::nullopt;
    const std::string& all = *read;
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < all.size()) {
        const auto end = all.find('\0', start);
        arguments.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return arguments;
}

std::vector<RunningCopy> runningCopies(const std::string& bundleIdentifier,
                                       const std::function<bool(const std::vector<std::string>&)>& counts,
                                       const proc::ProcFS& procfs) {
    std::vector<RunningCopy> copies;
    const int count = procfs.listAllPIDs(nullptr, 0);
    if (count <= 0) return copies;
    std::vector<int32_t> pids(static_cast<std::size_t>(count) + 64);
    const int listed = procfs.listAllPIDs(pids.data(), static_cast<int>(pids.size() * sizeof(int32_t)));
    pids.resize(static_cast<std::size_t>(std::max(listed, 0)));
    std::sort(pids.begin(), pids.end());
    for (const int32_t pid : pids) {
        if (!ownedByThisUser(pid, procfs.root()) || processState(pid, procfs.root()) == 'Z') continue;
        auto application = RunningApplication::withProcessIdentifier(pid, procfs);
        if (!application || application->bundleIdentifier != bundleIdentifier) continue;
        if (counts) {
            const auto arguments = processArguments(pid, procfs.root());
            if (!arguments || !counts(*arguments)) continue;
        }
        const auto start = processStartMicroseconds(pid, procfs);
        if (!start) continue;
        // Taken after the checks and checked again: the same process, not a later one
        // that got its pid.
        auto pidfd = proc::Pidfd::open(pid);
        if (!pidfd || processStartMicroseconds(pid, procfs) != start) continue;
        const auto again = RunningApplication::withProcessIdentifier(pid, procfs);
        if (!again || again->bundleURL != application->bundleURL) continue;
        copies.push_back({std::move(*application), *start, std::make_shared<proc::Pidfd>(std::move(*pidfd))});
    }
    return copies;
}

}  // namespace calvane
