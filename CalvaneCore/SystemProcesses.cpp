/*
 * Sorts processes into heat sources by name and location, and encodes the outcome in the source's
 * key. A lookup goes from the group table through a name index built from it; names not found
 * there become system or tool sources of their own. The "system:" and "tool:" prefixes written by
 * classified are read back by isCommandLineTool and explanation, so writer and readers must change
 * together.
 */
#include "CalvaneCore/SystemProcesses.hpp"

#include <array>

namespace calvane::SystemProcesses {
namespace {

constexpr std::string_view systemPrefix = "system:";
constexpr std::string_view toolPrefix = "tool:";

// Executables under these folders belong to the operating system.
constexpr std::array<std::string_view, 6> systemLocations{"/System/", "/usr/libexec/", "/usr/sbin/",
                                                          "/sbin/",   "/usr/lib/",     "/Library/Apple/"};

}  // namespace

// The index keeps pointers to these elements, so the table has to stay constant and in place for
// the life of the program. Group keys become part of heat-source keys: the key "kernel_task" must
// keep matching kernelTaskKey, or the headline would start naming the kernel as a culprit.
const std::vector<Group>& groups() {
    static const std::vector<Group> table{
        {"windowserver", "WindowServer", {"WindowServer"},
         "Draws everything on screen. Heavy use usually comes from apps with animations, video, games or "
         "translucent windows, especially on high-resolution displays."},
        {"kernel_task", "kernel_task", {"kernel_task"},
         "The macOS kernel. When the Mac is hot it also occupies the CPU on purpose to slow other work down, so "
         "high usage is often a symptom of heat rather than its cause."},
        {"spotlight", "Spotlight Indexing",
         {"mds", "mds_stores", "mdworker", "mdworker_shared", "mdsync", "corespotlightd", "Spotlight"},
         "Indexing files for search, typically after many files change or after a macOS update. It settles down "
         "on its own."},
        {"photos", "Photos Analysis",
         {"photoanalysisd", "mediaanalysisd", "photolibraryd", "cloudphotod", "mediaanalysisd-access"},
         "Scanning your photo library for people, objects and memories. It mostly runs while the Mac is plugged "
         "in and idle."},
        {"timemachine", "Time Machine", {"backupd", "backupd-helper"}, "Backing up your files."},
        {"icloud", "iCloud Sync", {"bird", "cloudd", "fileproviderd", "FileProvider", "nsurlsessiond"},
         "Syncing files and data with iCloud."},
        {"updates", "Software Updates",
         {"softwareupdated", "SoftwareUpdateNotificationManager", "installd", "system_installd", "storedownloadd",
          "appstored"},
         "Downloading or installing updates."},
        {"security", "Security Scanning",
         {"XprotectService", "XProtect", "XProtectRemediator", "MRT", "syspolicyd", "trustd"},
         "Checking apps and files for malware."},
        {"audio", "Core Audio", {"coreaudiod", "audiomxd"}, "Plays and mixes all audio on the Mac."},
        {"siri", "Siri & Intelligence",
         {"siriknowledged", "siriactionsd", "knowledge-agent", "intelligenceplatformd", "generativeexperiencesd"},
         "Background learning and on-device intelligence features."},
        {"virtualization", "Virtualization", {"com.apple.Virtualization.VirtualMachine"},
         "A virtual machine, such as Docker, UTM or a simulator."},
    };
    return table;
}

// Built on the first call from groups(), with one entry per process name: "mds" and "mdworker"
// both point to the Spotlight group. Assigning through the subscript is what lets a later
// duplicate replace an earlier one.
const std::map<std::string, const Group*, std::less<>>& groupByProcessName() {
    static const auto index = [] {
        std::map<std::string, const Group*, std::less<>> byName;
        for (const auto& group : groups())
            for (const auto& process : group.processes) byName[process] = &group;
        return byName;
    }();
    return index;
}

// A missing path counts as a system location. The prefixes end in a slash, so they match whole
// folder names. A process "zsh" at "/bin/zsh" matches none of them and becomes "tool:zsh".
HeatSource source(std::string_view forProcessNamed, const std::optional<std::string>& path) {
    bool isSystemLocation = !path;
    for (const auto prefix : systemLocations)
        if (path && path->starts_with(prefix)) isSystemLocation = true;
    return classified(forProcessNamed, isSystemLocation);
}

HeatSource classified(std::string_view forProcessNamed, bool isSystemProcess) {
    const std::string name(forProcessNamed);
    const auto& index = groupByProcessName();
    // The table is asked before the flag, so a grouped name is a system source even when the
    // caller says otherwise. "mdworker" gives the key "system:spotlight" and the name "Spotlight
    // Indexing", which puts the group's processes under one key.
    if (const auto found = index.find(name); found != index.end())
        return {std::string(systemPrefix) + found->second->key, found->second->name, std::nullopt, true};
    if (isSystemProcess) return {std::string(systemPrefix) + name, name, std::nullopt, true};
    return {std::string(toolPrefix) + name, name, std::nullopt, false};
}

bool isCommandLineTool(const HeatSource& source) { return source.key.starts_with(toolPrefix); }

std::optional<std::string> explanation(const HeatSource& source) {
    if (!source.isSystem) return std::nullopt;
    std::string rest;
    std::string_view key = source.key;
    // Cuts out each occurrence of the prefix in one pass from left to right and joins what
    // remains, so "system:photos" becomes "photos" and can be compared with the group keys. A
    // remainder that equals no group key gives no explanation.
    for (auto at = key.find(systemPrefix); at != std::string_view::npos; at = key.find(systemPrefix)) {
        rest.append(key.substr(0, at));
        key.remove_prefix(at + systemPrefix.size());
    }
    rest.append(key);
    for (const auto& group : groups())
        if (group.key == rest) return group.explanation;
    return std::nullopt;
}

}  // namespace calvane::SystemProcesses
