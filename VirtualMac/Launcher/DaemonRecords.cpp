/*
 * Keeps one small file per label holding the pid and start time of its daemon, and finds out later
 * which of those processes still run. save writes a record, remove drops it, and stillRunning
 * checks each record against the live process, handing back pidfds and clearing out what no longer
 * holds. The pair of pid and start time identifies a process where the pid alone could have been
 * reused.
 */
#include "VirtualMac/Launcher/DaemonRecords.hpp"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "Platform/Files/Files.hpp"
#include "Platform/Processes/Processes.hpp"
#include "VirtualMac/Launcher/Rules.hpp"

namespace calvane::launcher {
namespace {

std::optional<uint64_t> startOf(pid_t pid) {
    proc::RUsageInfo info;
    if (!proc::ProcFS().pidRusage(pid, info)) return std::nullopt;
    return info.startAbsoluteTime;
}

struct Record {
    pid_t pid = 0;
    uint64_t start = 0;
};

// Accepts exactly "PID START\n": "812 5000000\n" gives pid 812 and start 5000000, while a missing
// newline or anything after it makes the record invalid.
std::optional<Record> parseRecord(std::string_view text) {
    Record record;
    const char* end = text.data() + text.size();
    auto [afterPid, pidError] = std::from_chars(text.data(), end, record.pid);
    if (pidError != std::errc{} || record.pid <= 0 || afterPid == end || *afterPid != ' ') return std::nullopt;
    auto [afterStart, startError] = std::from_chars(afterPid + 1, end, record.start);
    if (startError != std::errc{} || afterStart == end || *afterStart != '\n' || afterStart + 1 != end) return std::nullopt;
    return record;
}

}  // namespace

DaemonRecords::DaemonRecords(std::string folder) : folder_(std::move(folder)) {}

std::string DaemonRecords::path(const std::string& label) const { return folder_ + "/" + label; }

std::optional<std::string> DaemonRecords::save(const std::string& label, const proc::Pidfd& daemon) const {
    const auto start = startOf(daemon.pid());
    // The pidfd is asked after the start time was read: still alive, it held the pid then, so the
    // time is its own.
    if (!start || !daemon.isAlive()) return "Cannot read the start time of pid " + std::to_string(daemon.pid());
    if (const auto error =
            files::writeAtomically(path(label), std::to_string(daemon.pid()) + " " + std::to_string(*start) + "\n"))
        return error->message;
    return std::nullopt;
}

void DaemonRecords::remove(const std::string& label) const {
    std::error_code ignored;
    std::filesystem::remove(path(label), ignored);
}

std::vector<DaemonRecords::Earlier> DaemonRecords::stillRunning() const {
    std::vector<Earlier> running;
    std::error_code error;
    // The names are gathered first because the loop below deletes files from this same folder.
    std::vector<std::string> labels;
    for (std::filesystem::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error))
        labels.push_back(it->path().filename().string());
    for (const auto& label : labels) {
        const auto text = files::readFile(path(label), 64);
        const auto* content = std::get_if<std::string>(&text);
        const auto record = content && isReverseDNSName(label) ? parseRecord(*content) : std::nullopt;
        // The pidfd names the recorded process only when the start time still matches after
        // it was taken: a pid reused meanwhile shows another start time.
        auto daemon = record && startOf(record->pid) == record->start ? proc::Pidfd::open(record->pid) : std::nullopt;
        if (daemon && startOf(record->pid) == record->start && daemon->isAlive()) {
            running.push_back({label, std::move(*daemon)});
        } else {
            // Also clears files that cannot be read or parsed, and those whose name is not a valid
            // label.
            std::filesystem::remove(path(label), error);
        }
    }
    return running;
}

}  // namespace calvane::launcher
