#include "Platform/Processes/Processes.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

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

// loadavg's fourth and fifth fields: the number of tasks (threads) on the system, from
// "running/total", and the id the kernel handed out last.
struct LoadAverage {
    int tasks = 0;
    std::optional<int64_t> lastPID;
    friend bool operator==(const LoadAverage&, const LoadAverage&) = default;
};

// Nothing when the tree has no such file or its task total does not read.
std::optional<LoadAverage> loadAverage(const std::string& root) {
    const auto text = files::readSmallFile(root + "/loadavg", 256);
    if (!text) return std::nullopt;
    const auto slash = text->find('/');
    if (slash == std::string::npos) return std::nullopt;
    const char* first = text->data() + slash + 1;
    const char* last = text->data() + text->size();
    LoadAverage load;
    const auto [end, error] = std::from_chars(first, last, load.tasks);
    if (error != std::errc() || end == first || load.tasks <= 0) return std::nullopt;
    if (end != last && *end == ' ') {
        int64_t pid = 0;
        const auto [pidEnd, pidError] = std::from_chars(end + 1, last, pid);
        if (pidError == std::errc() && pidEnd != end + 1 && (pidEnd == last || *pidEnd == '\n')) load.lastPID = pid;
    }
    return load;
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
    listing_ = std::make_shared<Listing>();
}

bool isKernelProcFS(const std::string& root) {
    constexpr long procSuperMagic = 0x9fa0;
    struct statfs info {};
    return ::statfs(root.c_str(), &info) == 0 && static_cast<long>(info.f_type) == procSuperMagic;
}

struct ProcFS::Listing {
    std::mutex mutex;
    std::optional<bool> kept;               // whether listings are kept: worked out at the first count
    std::optional<LoadAverage> counted;     // loadavg as the last count read it
    std::optional<LoadAverage> listedAfter;  // loadavg at the count before the kept listing
    std::vector<int32_t> pids;
};

namespace {

// The tree is the proc file system of this process's own ids: its "self" names this process.
// (A proc file system of another namespace would list processes whose ids loadavg, which
// counts in the reader's namespace, does not follow.)
bool listsOwnIDs(const std::string& root) {
    if (!isKernelProcFS(root)) return false;
    const auto self = files::readLink(root + "/self", 32);
    return self && *self == std::to_string(::getpid());
}

}  // namespace

int ProcFS::listAllPIDs(int32_t* buffer, int bufferBytes) const {
    // Asked for the count only (before every listing), the kernel's number of tasks in
    // loadavg is at least the number of processes and costs one short read instead of a
    // walk through every process's folder.
    if (!buffer) {
        if (const auto load = loadAverage(root_)) {
            std::lock_guard lock(listing_->mutex);
            if (!listing_->kept) listing_->kept = listsOwnIDs(root_);
            listing_->counted = *listing_->kept && load->lastPID ? load : std::nullopt;
            return load->tasks;
        }
    }
    const int capacity = buffer && bufferBytes > 0 ? bufferBytes / static_cast<int>(sizeof(int32_t)) : 0;
    std::optional<LoadAverage> counted;
    if (buffer) {
        std::lock_guard lock(listing_->mutex);
        counted = std::exchange(listing_->counted, std::nullopt);
        // No id handed out and no task ended since the count before the kept listing: the
        // same processes are there (one may have ended since, as after any listing).
        if (counted && listing_->listedAfter == counted && listing_->pids.size() <= static_cast<std::size_t>(capacity)) {
            std::copy(listing_->pids.begin(), listing_->pids.end(), buffer);
            return static_cast<int>(listing_->pids.size());
        }
    }
    DIR* dir = ::opendir(root_.c_str());
    if (!dir) return -1;
    int count = 0;
    bool whole = true;
    while (const dirent* entry = ::readdir(dir)) {
        int32_t pid = 0;
        if (!pidOfName(entry->d_name, pid)) continue;
        if (buffer) {
            if (count >= capacity) {
                whole = false;
                break;
            }
            buffer[count] = pid;
        }
        ++count;
    }
    ::closedir(dir);
    if (buffer) {
        std::lock_guard lock(listing_->mutex);
        listing_->listedAfter = counted && whole ? counted : std::nullopt;
        listing_->pids.assign(buffer, buffer + (listing_->listedAfter ? count : 0));
    }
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
    while (p != end && *p == ' ') ++p;
    if (p == end) return false;
    const char state = *p;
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
    info.state = state;
    return true;
}

std::optional<RUsageInfo> readStat(const std::string& processFolder) {
    const auto stat = files::readSmallFile(processFolder + "/stat", statRecordLimit);
    RUsageInfo info;
    if (!stat || !parseStat(*stat, 1, info)) return std::nullopt;
    return info;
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
    const auto stat = readStat(base);
    if (!stat) return std::nullopt;
    if (stat->isKernelThread) return std::string(kernelTaskName);
    // What the process says it runs, as `ps` shows it: an absolute first argument, else
    // the kernel's command name.
    if (const auto cmdline = files::readSmallFile(base + "/cmdline", 65536)) {
        const std::string first = cmdline->substr(0, cmdline->find('\0'));
        if (first.starts_with('/')) return first;
    }
    if (stat->command.empty()) return std::nullopt;
    return stat->command;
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
