// Which heat source a process belongs to when it is not part of an application bundle:
// the fixed groups of system processes, other system processes and command-line tools.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "CalvaneCore/HeatSource.hpp"

namespace calvane::SystemProcesses {

struct Group {
    std::string key;                  // short key, e.g. "spotlight"
    std::string name;                 // display name
    std::set<std::string> processes;  // exact, case-sensitive process names
    std::string explanation;          // shown for the group in the heat list

    friend bool operator==(const Group&, const Group&) = default;
};

// Heat-source key of the kernel group; the kernel is never named a culprit.
inline constexpr std::string_view kernelTaskKey = "system:kernel_task";

// The eleven groups in their fixed order; built once, never changed.
const std::vector<Group>& groups();

// Each process name of the table to its group (a later group's entry would win).
const std::map<std::string, const Group*, std::less<>>& groupByProcessName();

// A grouped process gives its group; a process without a path or in a system location
// gives "system:<name>"; anything else is a command-line tool, "tool:<name>".
HeatSource source(std::string_view forProcessNamed, const std::optional<std::string>& path);

// The same rule with the test of system locations answered by the caller (the platform's
// own rule of what belongs to the system): a grouped process gives its group, else
// "system:<name>" when `isSystemProcess`, else "tool:<name>".
HeatSource classified(std::string_view forProcessNamed, bool isSystemProcess);

bool isCommandLineTool(const HeatSource& source);

// The group's explanation for a system source of one of the groups; nothing otherwise.
std::optional<std::string> explanation(const HeatSource& source);

}  // namespace calvane::SystemProcesses
