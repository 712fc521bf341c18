/*
 * Reads memory and open files from a /proc tree and CPU time from getrusage. The two memory
 * figures come out of one reading of the status text, each found by kilobytes(). Nothing is kept
 * between calls, so a growth or a rate takes two readings and a subtraction by the caller.
 */
#include "Calvane/DeveloperModes/ResourceUse.hpp"

#include <dirent.h>
#include <sys/resource.h>

#include <charconv>
#include <cstring>
#include <string_view>

#include "Platform/Files/SmallFiles.hpp"

namespace calvane {
namespace {

// The kB figure of the line "<field>:   1234 kB" of a status file.
std::optional<double> kilobytes(std::string_view status, std::string_view field) {
    std::size_t at = 0;
    while (at < status.size()) {
        // A last line without a newline gives npos, which the minimum turns into the end of the
        // text.
        const std::size_t end = std::min(status.find('\n', at), status.size());
        std::string_view line = status.substr(at, end - at);
        at = end + 1;
        // The colon keeps a field from matching a longer name that starts with it.
        if (line.size() <= field.size() || line.substr(0, field.size()) != field || line[field.size()] != ':') continue;
        line.remove_prefix(field.size() + 1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        unsigned long long value = 0;
        const auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), value);
        // Exactly " kB" must follow the digits; a malformed line ends the search with no figure.
        if (error != std::errc() || std::string_view(rest, line.data() + line.size() - rest) != " kB") return std::nullopt;
        return double(value);
    }
    return std::nullopt;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1'000'000; }

}  // namespace

std::optional<double> physFootprintMB(const std::string& procRoot) {
    const auto status = files::readSmallFile(procRoot + "/self/status", 64 * 1024);
    if (!status) return std::nullopt;
    const auto anonymous = kilobytes(*status, "RssAnon");
    const auto swapped = kilobytes(*status, "VmSwap");
    // One figure alone would understate the memory, so both are required.
    if (!anonymous || !swapped) return std::nullopt;
    // 51200 kB anonymous and 1024 kB swapped make 51 MB.
    return (*anonymous + *swapped) / 1024;
}

std::optional<int> openFileCount(const std::string& procRoot) {
    DIR* folder = ::opendir((procRoot + "/self/fd").c_str());
    if (!folder) return std::nullopt;
    int count = 0;
    while (const dirent* entry = ::readdir(folder))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
    ::closedir(folder);
    return count;
}

CPUTimes cpuTimes() {
    CPUTimes times;
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) times.own = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    usage = {};
    if (::getrusage(RUSAGE_CHILDREN, &usage) == 0) times.children = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return times;
}

}  // namespace calvane
