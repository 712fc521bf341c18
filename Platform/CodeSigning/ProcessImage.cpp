/*
 * Reads from /proc what a process is (device and inode of its program, and its start time) and
 * whether something else may be steering it. Both ways of getting an image differ only in how they
 * find the executable, and then share one helper that confirms the process is still alive. The
 * risk checks return a reason, or none; whatever cannot be read counts as a risk.
 */
#include "Platform/CodeSigning/ProcessImage.hpp"

#include <array>
#include <cerrno>
#include <fstream>
#include <string_view>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"
#include "Platform/Processes/Pidfd.hpp"
#include "Platform/Processes/Processes.hpp"

namespace calvane::codesign {

namespace {

std::string procPath(pid_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

std::optional<ProcessImage> imageOfFile(const proc::Pidfd& process, const struct stat& file) {
    const auto started = processStartTime(process.pid());
    // Alive after the reads: the pid was not reused meanwhile, so they were this process's.
    if (!started || !process.isAlive()) return std::nullopt;
    return ProcessImage{file.st_dev, file.st_ino, *started};
}

// Whether one environment entry (its first bytes) sets a loader variable to something.
bool overridesLoader(std::string_view entry) {
    // The '=' is part of each name, so a longer variable name does not match, and the size test
    // lets "LD_PRELOAD=" with an empty value pass.
    for (const std::string_view name : {"LD_PRELOAD=", "LD_AUDIT=", "LD_LIBRARY_PATH="})
        if (entry.starts_with(name) && entry.size() > name.size()) return true;
    return false;
}

}  // namespace

std::optional<unsigned long long> processStartTime(pid_t pid) {
    const auto stat = proc::readStat("/proc/" + std::to_string(pid));
    if (!stat) return std::nullopt;
    return stat->startAbsoluteTime;
}

std::optional<ProcessImage> imageOf(const proc::Pidfd& process, int executableFd) {
    struct stat file {};
    if (executableFd < 0 || ::fstat(executableFd, &file) != 0) return std::nullopt;
    return imageOfFile(process, file);
}

std::optional<ProcessImage> currentImage(const proc::Pidfd& process) {
    struct stat file {};
    // stat follows the link, so this describes the program file and not the /proc entry.
    if (::stat(procPath(process.pid(), "exe").c_str(), &file) != 0) return std::nullopt;
    return imageOfFile(process, file);
}

std::optional<std::string> tracingRisk(pid_t pid) {
    std::ifstream in(procPath(pid, "status"));
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("TracerPid:"))
            return line.find_first_not_of("0 \t", 10) != std::string::npos ? std::optional<std::string>("it is being traced")
                                                                           : std::nullopt;
    // Also reached when the file could not be opened, since the loop then reads no line.
    return "its status cannot be read";
}

bool refuseInspection() { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0; }

std::optional<std::string> codeInjectionRisk(pid_t pid) {
    // The tracer check reads far less than the environment, so it goes first.
    if (auto risk = tracingRisk(pid)) return risk;
    const Fd environment(::open(procPath(pid, "environ").c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!environment) return "its environment cannot be read";
    // Entries end with NUL; only each entry's first bytes are needed to know its name.
    std::string entry;
    // An entry may be split between two reads; it is gathered outside this buffer, so the split
    // does not matter.
    std::array<char, 16384> buffer;
    for (;;) {
        const ssize_t n = ::read(environment.get(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        // A failure partway counts as unreadable, because an override could be in the part not
        // seen.
        if (n < 0) return "its environment cannot be read";
        if (n == 0) break;
        for (const char c : std::string_view(buffer.data(), std::size_t(n))) {
            if (c == '\0') {
                if (overridesLoader(entry)) return "it was started with " + entry.substr(0, entry.find('=')) + " set";
                entry.clear();
            } else if (entry.size() < 32) {
                entry += c;
            }
        }
    }
    // Covers a last entry that ends without a NUL, which the loop would not have tested.
    if (overridesLoader(entry)) return "it was started with " + entry.substr(0, entry.find('=')) + " set";
    return std::nullopt;
}

}  // namespace calvane::codesign
