/*
 * Builds one accelerator entry per GPU found in sysfs and hangs under it a user client for each
 * DRM client found in /proc. A provider call runs `accelerators`, which maps node names to
 * devices, lets the scanner's `collect` fill those devices with clients, and then turns them into
 * registry entries. The scanner keeps its per-process memory between calls under one mutex, so a
 * repeated call mostly rereads fdinfo instead of whole descriptor tables. `parseDRMFdinfo` serves
 * both steps: it decides which descriptors are remembered and later supplies their current
 * figures.
 */
#include "Platform/IORegistry/DRM.hpp"

#include <dirent.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <vector>

#include "CalvaneCore/Saturating.hpp"
#include "Platform/Files/SmallFiles.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Platform/Processes/RecordFiles.hpp"

namespace calvane::io {

namespace {

// A folder that can't be opened gives the same empty list as an empty one, so a process that exits
// during the scan simply has no descriptors. The order is textual: "10" comes before "9".
std::vector<std::string> directoryNames(const std::string& path) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The whole text must be digits: "12x", " 12", "-1", the empty text and a value beyond 64 bits all
// give nothing.
std::optional<uint64_t> wholeNumber(std::string_view text) {
    uint64_t value = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
    return t;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Connector folders are turned away by the number check: "card0" passes, but "card0-HDMI-A-1"
// leaves "0-HDMI-A-1", which is no whole number.
bool isNodeName(std::string_view name) {
    for (const std::string_view prefix : {"card", "renderD"}) {
        if (name.starts_with(prefix) && wholeNumber(name.substr(prefix.size()))) return true;
    }
    return false;
}

Entry userClient(const DRMClient& client, const std::string& procRoot) {
    auto entry = std::make_shared<RegistryEntry>();
    entry->className = "IOAccelerationUserClient";
    entry->superclasses = {"IOUserClient", "IOService"};
    entry->properties = cf::dictionary();
    std::string creator = "pid " + std::to_string(client.pid);
    // The process may be gone by now; the creator then stays "pid 12" without a name.
    if (const auto comm = files::readAttribute(procRoot + "/" + std::to_string(client.pid) + "/comm")) creator += ", " + *comm;
    cf::setValue(entry->properties.get(), "IOUserClientCreator", cf::string(creator).get());
    if (client.engineNanoseconds) {
        // The sum is unsigned and may have saturated, so it is capped before the cast, which would
        // otherwise turn it negative.
        const auto ns = std::min<uint64_t>(*client.engineNanoseconds, std::numeric_limits<int64_t>::max());
        cf::setValue(entry->properties.get(), "accumulatedGPUTime", cf::number(static_cast<int64_t>(ns)).get());
    }
    return entry;
}

// The start time of a process, or nothing.
std::optional<uint64_t> startTime(const std::string& base) {
    const auto stat = proc::readStat(base);
    if (!stat) return std::nullopt;
    return stat->startAbsoluteTime;
}

// A real /proc whose descriptor folders tell their count as their size (Linux 6.2 and
// later): this process's own folder is never empty.
bool countsDescriptorsInSize(const std::string& procRoot) {
    struct statfs fileSystem {};
    struct stat own {};
    return ::statfs(procRoot.c_str(), &fileSystem) == 0 && fileSystem.f_type == PROC_SUPER_MAGIC &&
           ::stat((procRoot + "/self/fd").c_str(), &own) == 0 && own.st_size > 0;
}

}  // namespace

// What one process's descriptor table held when it was last read: the count of its
// descriptors and which of them are DRM clients.
struct DRMClientScanner::Process {
    struct Descriptor {
        std::string fd;
        std::string node;              // "renderD128"
        std::optional<uint64_t> inode;  // as its fdinfo gave it, when it does
    };
    std::optional<uint64_t> startTime;
    // For this process itself the sampler's own open records are already subtracted. The largest
    // 64-bit value marks a table that must be read again.
    uint64_t descriptorCount = 0;
    std::vector<Descriptor> drm;
};

// `countsFromSize_` is worked out from the member, not the moved-from parameter; this relies on
// `procRoot_` being declared first in the class.
DRMClientScanner::DRMClientScanner(std::string procRoot)
    : procRoot_(std::move(procRoot)), countsFromSize_(countsDescriptorsInSize(procRoot_)) {}

// Defined here because the map's element type `Process` is incomplete in the header.
DRMClientScanner::~DRMClientScanner() = default;

std::size_t DRMClientScanner::descriptorTableReads() const {
    std::lock_guard lock(mutex_);
    return tableReads_;
}

std::optional<uint64_t> DRMClientScanner::descriptorCount(const std::string& fdFolder) const {
    struct stat info {};
    if (::stat(fdFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
    // The kernel gives the count as the folder's size (since Linux 6.2); older kernels
    // and other trees give it by listing.
    if (countsFromSize_) return static_cast<uint64_t>(info.st_size);
    DIR* dir = ::opendir(fdFolder.c_str());
    if (!dir) return std::nullopt;
    uint64_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

// Refills the DRM descriptors alone; the caller sets the count and start time, and must hold the
// mutex because the read counter changes.
void DRMClientScanner::readTable(const std::string& base, Process& process) {
    ++tableReads_;
    process.drm.clear();
    for (const auto& fd : directoryNames(base + "/fd")) {
        const auto target = files::readLink(base + "/fd/" + fd);
        // The link target rules out most descriptors before their fdinfo is opened. The prefix is
        // 9 characters long, so `substr(9)` below turns "/dev/dri/renderD128" into "renderD128".
        if (!target || !target->starts_with("/dev/dri/")) continue;
        const auto text = files::readSmallFile(base + "/fdinfo/" + fd, 65536);
        const auto info = text ? parseDRMFdinfo(*text) : std::nullopt;
        if (!info) continue;
        process.drm.push_back({fd, target->substr(9), info->inode});
    }
}

std::optional<std::vector<std::pair<std::string, DRMClientInfo>>> DRMClientScanner::currentClients(const std::string& base,
                                                                                                   const Process& process) {
    std::vector<std::pair<std::string, DRMClientInfo>> clients;
    for (const auto& descriptor : process.drm) {
        const auto text = files::readSmallFile(base + "/fdinfo/" + descriptor.fd, 65536);
        auto info = text ? parseDRMFdinfo(*text) : std::nullopt;
        // One mismatch discards the whole result, since the rest of the remembered table is then
        // in doubt too. Where neither reading had an inode, the two compare equal.
        if (!info || info->inode != descriptor.inode) return std::nullopt;
        clients.emplace_back(descriptor.node, std::move(*info));
    }
    return clients;
}

void DRMClientScanner::collect(const std::map<std::string, std::string>& deviceOfNode,
                               std::map<std::string, DRMDevice>& devices) {
    std::lock_guard lock(mutex_);
    // Built afresh in each scan, so processes that have exited drop out of the memory when it
    // replaces `processes_` at the end.
    std::map<int32_t, Process> seen;
    for (const auto& pidName : directoryNames(procRoot_)) {
        const auto pid = wholeNumber(pidName);
        if (!pid || *pid == 0 || *pid > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) continue;
        const std::string base = procRoot_ + "/" + pidName;
        // Counted before the table is read: a descriptor opened in between makes the next count
        // differ and leads to another read, whereas counting afterwards could hide a missed one.
        const auto listed = descriptorCount(base + "/fd");
        if (!listed) continue;
        const auto id = static_cast<int32_t>(*pid);
        // This process's own count rises and falls with the process records its sampler keeps
        // open (on this same thread): those are no reason to read its table again.
        const uint64_t kept = id == ::getpid() ? proc::RecordFiles::openDescriptors() : 0;
        // The subtraction is bounded so it can't wrap: 3 listed and 5 kept give 0.
        const uint64_t count = *listed - std::min(*listed, kept);
        auto known = processes_.find(id);
        Process process;
        bool same = known != processes_.end() && known->second.descriptorCount == count;
        // A process that holds DRM descriptors is checked to be the same process every time.
        if (same && !known->second.drm.empty()) same = startTime(base) == known->second.startTime;
        if (same) {
            // Leaves a hollow record in `processes_`, which is harmless because the map is
            // replaced after the loop.
            process = std::move(known->second);
        } else {
            process.descriptorCount = count;
            process.startTime = startTime(base);
            readTable(base, process);
        }
        auto clients = currentClients(base, process);
        if (!clients) {
            // A remembered descriptor was closed or now holds another file: read the table again.
            readTable(base, process);
            clients = currentClients(base, process);
            if (!clients) {
                // The table changed again between the two reads. The process shows no clients this
                // time, and the count set below matches no real one, which forces a fresh read.
                clients.emplace();
                process.descriptorCount = std::numeric_limits<uint64_t>::max();  // again next time
            }
        }
        for (const auto& [node, info] : *clients) {
            const auto device = deviceOfNode.find(node);
            if (device == deviceOfNode.end()) continue;
            DRMDevice& d = devices[device->second];
            // Descriptors that share one client (duplicated or passed on) count once.
            if (info.clientID && !d.seenClientIDs.insert(*info.clientID).second) continue;
            // A client shared by several processes goes to the one whose pid sorts first as text;
            // clients without an id are each added.
            d.clients.push_back({id, info.engineNanoseconds});
        }
        seen.emplace(id, std::move(process));
    }
    processes_ = std::move(seen);
}

namespace {

std::vector<Entry> accelerators(const std::string& sysRoot, DRMClientScanner& scanner) {
    const std::string drm = sysRoot + "/class/drm";
    std::map<std::string, std::string> deviceOfNode;
    std::vector<std::string> order;
    std::map<std::string, DRMDevice> devices;
    for (const auto& node : directoryNames(drm)) {
        if (!isNodeName(node)) continue;
        const auto link = files::readLink(drm + "/" + node + "/device");
        if (!link) continue;
        const std::string device = lastComponent(*link);
        // Recorded before the duplicate check, so that "card0" and "renderD128" of one GPU both
        // lead to the same device.
        deviceOfNode[node] = device;
        if (devices.count(device)) continue;
        order.push_back(device);
        DRMDevice& d = devices[device];
        const auto driver = files::readLink(drm + "/" + node + "/device/driver");
        d.driver = driver ? lastComponent(*driver) : "DRM";
        if (const auto busy = files::readAttribute(drm + "/" + node + "/device/gpu_busy_percent")) {
            if (const auto v = wholeNumber(trimmed(*busy)); v && *v <= 1000) d.busyPercent = static_cast<int64_t>(*v);
        }
    }
    // Without a GPU the walk through /proc is skipped altogether.
    if (order.empty()) return {};
    scanner.collect(deviceOfNode, devices);

    std::vector<Entry> out;
    // Follows the order in which the nodes were found, not the map's order by device name.
    for (const auto& id : order) {
        const DRMDevice& d = devices[id];
        auto entry = std::make_shared<RegistryEntry>();
        entry->className = d.driver + "Accelerator";
        entry->superclasses = {"IOAccelerator", "IOService"};
        entry->properties = cf::dictionary();
        // An unknown busy figure leaves the statistics out rather than reporting 0.
        if (d.busyPercent) {
            auto stats = cf::dictionary();
            cf::setValue(stats.get(), "Device Utilization %", cf::number(*d.busyPercent).get());
            cf::setValue(entry->properties.get(), "PerformanceStatistics", stats.get());
        }
        for (const auto& client : d.clients) entry->children.push_back(userClient(client, scanner.procRoot()));
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace

std::optional<DRMClientInfo> parseDRMFdinfo(std::string_view text) {
    DRMClientInfo info;
    bool isDRM = false;
    while (!text.empty()) {
        const auto end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        // The last line may lack a newline: for "b:2", `end` is 3 and the step is held to 3
        // instead of 4, which ends the loop.
        text.remove_prefix(std::min(end + 1, text.size()));
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (key == "drm-driver") {
            isDRM = true;
        } else if (key == "ino") {
            info.inode = wholeNumber(value);
        } else if (key == "drm-client-id") {
            info.clientID = wholeNumber(value);
        } else if (key.starts_with("drm-engine-") && key.size() > 11 && value.ends_with(" ns")) {
            // Cutting the 3 characters of " ns" turns "1500 ns" into "1500". Engine keys whose
            // value has no such unit never get here.
            const auto ns = wholeNumber(trimmed(value.substr(0, value.size() - 3)));
            // Starting from nothing rather than 0 keeps "no engine lines" apart from "no time
            // used": 1500 and then 500 give 2000.
            if (ns) info.engineNanoseconds = saturatingAdd(info.engineNanoseconds.value_or(0), *ns);
        }
    }
    // Checked after the last line, so the driver line may stand anywhere in the text.
    if (!isDRM) return std::nullopt;
    return info;
}

Provider drmProvider(std::string sysRoot, std::string procRoot) {
    return drmProvider(std::move(sysRoot), std::make_shared<DRMClientScanner>(std::move(procRoot)));
}

Provider drmProvider(std::string sysRoot, std::shared_ptr<DRMClientScanner> scanner) {
    // The closure shares ownership of the scanner, keeping its memory alive between calls. Without
    // a GPU the answer is an empty list, not a missing one.
    return [sysRoot = std::move(sysRoot), scanner]() -> std::optional<std::vector<Entry>> {
        return accelerators(sysRoot, *scanner);
    };
}

}  // namespace calvane::io
