#include "Platform/Processes/Processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "CalvaneCore/Saturating.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/Files/SmallFiles.hpp"

namespace calvane::proc {

namespace {

// A directory entry that names a process: a positive decimal id that fits 32 bits.
bool pidOfName(const char* name, int32_t& pid) {
    const std::string_view s(name);
    if (s.empty() || s[0] < '1' || s[0] > '9') return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
    return ec == std::errc() && p == s.data() + s.size();
}

// The number of tasks (threads) on the system, from the fourth field of loadavg
// ("running/total"); nothing when the tree has no such file.
std::optional<int> taskCount(const std::string& root) {
    const auto text = files::readSmallFile(root + "/loadavg", 256);
    if (!text) return std::nullopt;
    const auto slash = text->find('/');
    if (slash == std::string::npos) return std::nullopt;
    const char* first = text->data() + slash + 1;
    const char* last = text->data() + text->size();
    int tasks = 0;
    const auto [end, error] = std::from_chars(first, last, tasks);
    if (error != std::errc() || end == first || tasks <= 0) return std::nullopt;
    return tasks;
}

// The longest /proc/PID/stat read.
constexpr std::size_t statRecordLimit = 4096;

uint64_t multiplied(uint64_t ticks, uint64_t factor) {
    uint64_t out = 0;
    return __builtin_mul_overflow(ticks, factor, &out) ? UINT64_MAX : out;
}

}  // namespace

ProcFS::ProcFS(std::string root, double nanosecondsPerTick)
    : root_(std::move(root)), nanosecondsPerTick_(nanosecondsPerTick > 0 && std::isfinite(nanosecondsPerTick) ? nanosecondsPerTick : 1.0) {
    const long hz = ::sysconf(_SC_CLK_TCK);
    nanosecondsPerClockTick_ = hz > 0 ? 1'000'000'000ULL / static_cast<uint64_t>(hz) : 10'000'000ULL;
}

int ProcFS::listAllPIDs(int32_t* buffer, int bufferBytes) const {
    // Asked for the count only (before every listing), the kernel's number of tasks in
    // loadavg is at least the number of processes and costs one short read instead of a
    // walk through every process's folder.
    if (!buffer) {
        if (const auto tasks = taskCount(root_)) return *tasks;
    }
    DIR* dir = ::opendir(root_.c_str());
    if (!dir) return -1;
    const int capacity = buffer && bufferBytes > 0 ? bufferBytes / static_cast<int>(sizeof(int32_t)) : 0;
    int count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        int32_t pid = 0;
        if (!pidOfName(entry->d_name, pid)) continue;
        if (buffer) {
            if (count >= capacity) break;
            buffer[count] = pid;
        }
        ++count;
    }
    ::closedir(dir);
    return count;
}

bool parseStat(std::string_view stat, uint64_t nanosecondsPerClockTick, RUsageInfo& info) {
    // The name may hold any character, parentheses too; nothing after it does, so it ends at
    // the last ')' (looked for from the end with the C library's vectorised search).
    const char* const begin = stat.data();
    const char* const end = begin + stat.size();
    const auto* open = static_cast<const char*>(std::memchr(begin, '(', stat.size()));
    const auto* close = static_cast<const char*>(::memrchr(begin, ')', stat.size()));
    if (!open || !close || close < open) return false;
    // Fields after the name, counted from 3 (state) as proc(5) numbers them.
    uint64_t flags = 0, utime = 0, stime = 0, starttime = 0;
    const char* p = close + 1;
    for (int field = 3; field <= 22; ++field) {
        while (p != end && *p == ' ') ++p;
        if (p == end) return false;
        const char* const token = p;
        while (p != end && *p != ' ') ++p;
        uint64_t* target = field == 9    ? &flags
                           : field == 14 ? &utime
                           : field == 15 ? &stime
                           : field == 22 ? &starttime
                                         : nullptr;
        if (target) {
            const char* last = p;
            if (last != token && last[-1] == '\n') --last;
            const auto [parsed, ec] = std::from_chars(token, last, *target);
            if (ec != std::errc() || parsed != last || last == token) return false;
        }
    }
    info.userTime = multiplied(utime, nanosecondsPerClockTick);
    info.systemTime = multiplied(stime, nanosecondsPerClockTick);
    info.startAbsoluteTime = multiplied(starttime, nanosecondsPerClockTick);
    info.energyNanojoules = 0;
    info.command.assign(open + 1, close);
    info.isKernelThread = (flags & kernelThreadFlag) != 0;
    return true;
}

int ProcFS::openRecord(int32_t pid) const {
    if (pid <= 0) {
        errno = ESRCH;
        return -1;
    }
    char path[PATH_MAX];
    constexpr std::string_view leaf = "/stat";
    if (root_.size() + 1 + 10 + leaf.size() >= sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char* end = std::copy(root_.begin(), root_.end(), path);
    *end++ = '/';
    end = std::to_chars(end, path + sizeof path, pid).ptr;
    end = std::copy(leaf.begin(), leaf.end(), end);
    *end = '\0';
    // errno: ENOENT when the process has gone, EACCES or EPERM when refused
    return ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
}

bool ProcFS::readRecord(int fd, bool fromStart, RUsageInfo& info) const {
    info = RUsageInfo{};
    // The record is far shorter than the buffer, and the kernel hands it over whole in one
    // read; one that fills the buffer is longer than any real record and is refused.
    char record[statRecordLimit + 1];
    ssize_t n = -1;
    do {
        n = fromStart ? ::pread(fd, record, sizeof record, 0) : ::read(fd, record, sizeof record);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return false;  // errno: ESRCH when the process ended after the open
    if (static_cast<std::size_t>(n) > statRecordLimit ||
        !parseStat(std::string_view(record, static_cast<std::size_t>(n)), nanosecondsPerClockTick_, info)) {
        info = RUsageInfo{};
        errno = EINVAL;
        return false;
    }
    if (nanosecondsPerTick_ != 1.0) {
        info.userTime = clampedUInt64(static_cast<double>(info.userTime) / nanosecondsPerTick_);
        info.systemTime = clampedUInt64(static_cast<double>(info.systemTime) / nanosecondsPerTick_);
    }
    return true;
}

Fd ProcFS::openAndReadRecord(int32_t pid, RUsageInfo& info) const {
    info = RUsageInfo{};
    Fd file(openRecord(pid));
    if (!file || readRecord(file.get(), false, info)) return file;
    const int error = errno;
    file.reset();
    errno = error;  // as the read left it, whatever closing did
    return Fd{};
}

// One open, one read, one close.
bool ProcFS::pidRusage(int32_t pid, RUsageInfo& info) const { return static_cast<bool>(openAndReadRecord(pid, info)); }

std::optional<std::string> ProcFS::programPath(int32_t pid) const {
    const std::string base = root_ + "/" + std::to_string(pid);
    if (auto target = files::readLink(base + "/exe")) {
        if (target->empty() || target->front() != '/') return std::nullopt;
        // The kernel marks an executable that was replaced or removed after the start.
        constexpr std::string_view deleted = " (deleted)";
        if (target->ends_with(deleted)) target->resize(target->size() - deleted.size());
        return target;
    }
    // No link to read: the kernel's own threads have none, and another user's process
    // hides it from a process without root.
    const auto stat = files::readSmallFile(base + "/stat", statRecordLimit);
    RUsageInfo info;
    if (!stat || !parseStat(*stat, 1, info)) return std::nullopt;
    if (info.isKernelThread) return std::string(kernelTaskName);
    // What the process says it runs, as `ps` shows it: an absolute first argument, else
    // the kernel's command name.
    if (const auto cmdline = files::readSmallFile(base + "/cmdline", 65536)) {
        const std::string first = cmdline->substr(0, cmdline->find('\0'));
        if (first.starts_with('/')) return first;
    }
    if (info.command.empty()) return std::nullopt;
    return info.command;
}

int ProcFS::pidPath(int32_t pid, char* buffer, uint32_t bufferSize) const {
    if (pid <= 0 || !buffer || bufferSize == 0) return 0;
    std::memset(buffer, 0, bufferSize);
    const auto path = programPath(pid);
    if (!path || path->size() >= bufferSize) return 0;
    std::memcpy(buffer, path->data(), path->size());
    return static_cast<int>(path->size());
}

std::optional<uint32_t> ProcFS::ownerUID(int32_t pid) const {
    struct stat info {};
    if (pid <= 0 || ::stat((root_ + "/" + std::to_string(pid)).c_str(), &info) != 0) return std::nullopt;
    return static_cast<uint32_t>(info.st_uid);
}

}  // namespace calvane::proc
