// Starting a daemon the way the launcher does: from the descriptor that was checked
// (execveat), as root with no supplementary groups, in a new session, with a clean
// environment, the service's listening socket as fd 3 (LISTEN_PID, LISTEN_FDS,
// LISTEN_FDNAMES), standard input from /dev/null and standard output and error to a log,
// and SIGTERM as its parent-death signal, so that it ends when the launcher does.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Processes/Pidfd.hpp"

namespace calvane::launcher {

struct SpawnRequest {
    int program = -1;    // the checked executable
    std::string name;    // argv[0]
    int listener = -1;   // the listening socket
    std::string label;   // LISTEN_FDNAMES
    int log = -1;        // standard output and error
    std::vector<std::string> environment;  // besides the LISTEN_ variables
    // Runs in the launcher with the new process's pidfd before the daemon's program starts
    // (the child waits for it), so what it records holds before the daemon serves anyone.
    std::function<void(const proc::Pidfd&)> beforeExec;
};

// The daemon's pidfd, or why it could not be started. A failed execveat is written to the
// log and ends the child with status 127.
std::variant<proc::Pidfd, std::string> spawn(const SpawnRequest& request);

}  // namespace calvane::launcher
