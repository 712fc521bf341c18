// Which daemon runs for each label, kept in the launcher's root-only state folder as
// running/<label> ("PID START", the start in nanoseconds since boot), so that a launcher that
// follows one that was killed finds the daemons that one left behind and starts no second
// daemon beside them. A record is believed only while a process of that pid and that start
// time runs, so a reused pid is never taken for the daemon.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Platform/Processes/Pidfd.hpp"

namespace calvane::launcher {

class DaemonRecords {
public:
    explicit DaemonRecords(std::string folder);
    const std::string& folder() const { return folder_; }

    // Records `daemon` as the one running for `label`; the error text on failure.
    std::optional<std::string> save(const std::string& label, const proc::Pidfd& daemon) const;
    void remove(const std::string& label) const;

    struct Earlier {
        std::string label;
        proc::Pidfd daemon;
    };
    // The recorded daemons that still run, each with a pidfd taken while its start time
    // still matched; the records of the others are removed.
    std::vector<Earlier> stillRunning() const;

private:
    std::string path(const std::string& label) const;
    std::string folder_;
};

}  // namespace calvane::launcher
