#include "Platform/IORegistry/DRM.hpp"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "CalvaneCore/Saturating.hpp"
#include "Platform/Files/SmallFiles.hpp"

namespace calvane::io {

namespace {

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

std::optional<uint64_t> wholeNumber(std::string_view text) {
    uint64_t value = 0;
    const auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || p != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string_view trimmed(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
    return t;
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isNodeName(std::string_view name) {
    for (const std::string_view prefix : {"card", "renderD"}) {
        if (name.starts_with(prefix) && wholeNumber(name.substr(prefix.size()))) return true;
    }
    return false;
}

struct Client {
    int32_t pid = 0;
    std::optional<uint64_t> engineNanoseconds;
};

struct Device {
    std::string driver;
    std::optional<int64_t> busyPercent;
    std::vector<Client> clients;
    std::set<uint64_t> seenClientIDs;
};

Entry userClient(const Client& client, const std::string& procRoot) {
    auto entry = std::make_shared<RegistryEntry>();
    entry->className = "IOAccelerationUserClient";
    entry->superclasses = {"IOUserClient", "IOService"};
    entry->properties = cf::dictionary();
    std::string creator = "pid " + std::to_string(client.pid);
    if (const auto comm = files::readAttribute(procRoot + "/" + std::to_string(client.pid) + "/comm")) creator += ", " + *comm;
    cf::setValue(entry->properties.get(), "IOUserClientCreator", cf::string(creator).get());
    if (client.engineNanoseconds) {
        const auto ns = std::min<uint64_t>(*client.engineNanoseconds, std::numeric_limits<int64_t>::max());
        cf::setValue(entry->properties.get(), "accumulatedGPUTime", cf::number(static_cast<int64_t>(ns)).get());
    }
    return entry;
}

// Adds every DRM client of every process to the device whose node it has open.
void collectClients(const std::string& procRoot, const std::map<std::string, std::string>& deviceOfNode,
                    std::map<std::string, Device>& devices) {
    for (const auto& pidName : directoryNames(procRoot)) {
        const auto pid = wholeNumber(pidName);
        if (!pid || *pid == 0 || *pid > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) continue;
        const std::string base = procRoot + "/" + pidName;
        for (const auto& fd : directoryNames(base + "/fd")) {
            const auto target = files::readLink(base + "/fd/" + fd);
            if (!target || !target->starts_with("/dev/dri/")) continue;
            const auto node = deviceOfNode.find(target->substr(9));
            if (node == deviceOfNode.end()) continue;
            const auto text = files::readSmallFile(base + "/fdinfo/" + fd, 65536);
            const auto info = text ? parseDRMFdinfo(*text) : std::nullopt;
            if (!info) continue;
            Device& device = devices[node->second];
            // Descriptors that share one client (duplicated or passed on) count once.
            if (info->clientID && !device.seenClientIDs.insert(*info->clientID).second) continue;
            device.clients.push_back({static_cast<int32_t>(*pid), info->engineNanoseconds});
        }
    }
}

std::vector<Entry> accelerators(const std::string& sysRoot, const std::string& procRoot) {
    const std::string drm = sysRoot + "/class/drm";
    std::map<std::string, std::string> deviceOfNode;
    std::vector<std::string> order;
    std::map<std::string, Device> devices;
    for (const auto& node : directoryNames(drm)) {
        if (!isNodeName(node)) continue;
        const auto link = files::readLink(drm + "/" + node + "/device");
        if (!link) continue;
        const std::string device = lastComponent(*link);
        deviceOfNode[node] = device;
        if (devices.count(device)) continue;
        order.push_back(device);
        Device& d = devices[device];
        const auto driver = files::readLink(drm + "/" + node + "/device/driver");
        d.driver = driver ? lastComponent(*driver) : "DRM";
        if (const auto busy = files::readAttribute(drm + "/" + node + "/device/gpu_busy_percent")) {
            if (const auto v = wholeNumber(trimmed(*busy)); v && *v <= 1000) d.busyPercent = static_cast<int64_t>(*v);
        }
    }
    if (order.empty()) return {};
    collectClients(procRoot, deviceOfNode, devices);

    std::vector<Entry> out;
    for (const auto& id : order) {
        const Device& d = devices[id];
        auto entry = std::make_shared<RegistryEntry>();
        entry->className = d.driver + "Accelerator";
        entry->superclasses = {"IOAccelerator", "IOService"};
        entry->properties = cf::dictionary();
        if (d.busyPercent) {
            auto stats = cf::dictionary();
            cf::setValue(stats.get(), "Device Utilization %", cf::number(*d.busyPercent).get());
            cf::setValue(entry->properties.get(), "PerformanceStatistics", stats.get());
        }
        for (const auto& client : d.clients) entry->children.push_back(userClient(client, procRoot));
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
        text.remove_prefix(std::min(end + 1, text.size()));
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, colon);
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (key == "drm-driver") {
            isDRM = true;
        } else if (key == "drm-client-id") {
            info.clientID = wholeNumber(value);
        } else if (key.starts_with("drm-engine-") && key.size() > 11 && value.ends_with(" ns")) {
            const auto ns = wholeNumber(trimmed(value.substr(0, value.size() - 3)));
            if (ns) info.engineNanoseconds = saturatingAdd(info.engineNanoseconds.value_or(0), *ns);
        }
    }
    if (!isDRM) return std::nullopt;
    return info;
}

Provider drmProvider(std::string sysRoot, std::string procRoot) {
    return [sysRoot = std::move(sysRoot), procRoot = std::move(procRoot)]() -> std::optional<std::vector<Entry>> {
        return accelerators(sysRoot, procRoot);
    };
}

}  // namespace calvane::io
