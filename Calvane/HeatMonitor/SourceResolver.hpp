// Answers, for a process, the heat source its heat belongs to and the name to show for
// it: the application responsible for it, else the application bundle around its
// executable, else a system group, system process or tool. Cached per process id for as
// long as the process's start time and program name stay the same.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "CalvaneCore/HeatSource.hpp"
#include "Platform/Processes/Processes.hpp"
#include "Platform/Workspace/RunningApplication.hpp"

namespace calvane {

// The system's function that answers the process responsible for a process; looked up
// by name once, absent where the system has none (as on Linux).
using ResponsiblePIDFunction = std::function<int32_t(int32_t)>;
const ResponsiblePIDFunction& responsiblePID();

class SourceResolver {
public:
    struct Entry {
        uint64_t startTime = 0;
        HeatSource source;
        std::string name;
        // The program's name at the time: exec keeps the start time and changes this.
        std::string command;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    explicit SourceResolver(proc::ProcFS procfs = proc::ProcFS(), ResponsiblePIDFunction responsible = responsiblePID());

    // The heat source and display name of a process; `startTime` and `program` are its
    // start time and program name in the newest snapshot (0 and empty when it is not
    // there), `command` its `ps` listing's command. A cached answer holds while both stay.
    std::pair<HeatSource, std::string> resolve(int32_t pid, uint64_t startTime, const std::string& program,
                                               const std::optional<std::string>& command);

    HeatSource source(int32_t pid, const std::optional<std::string>& path, const std::optional<RunningApplication>& app,
                      const std::string& name) const;
    static std::optional<HeatSource> source(const std::string& bundleAt);

    std::map<int32_t, Entry> cache;

private:
    proc::ProcFS procfs_;
    ResponsiblePIDFunction responsible_;
};

}  // namespace calvane
