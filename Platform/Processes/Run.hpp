// Runs a program as a child process (no shell) and collects its standard output, ending
// it when it runs past a time limit.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace calvane::proc {

struct RunResult {
    bool exitedNormally = false;  // false when a signal ended it (the time limit among them)
    int exitStatus = -1;          // the exit status when it exited normally
    std::string output;           // standard output, as bytes
};

// Starts `executable` with `arguments` (argv[0] is the executable's path) and the given
// environment, standard input and error on /dev/null and standard output to a pipe; reads
// the pipe to its end and waits for the child. A child still running at `limit` is sent
// SIGTERM; the signal always goes to this child, since the child is reaped only after it
// (its id cannot be reused before). Nothing when the child cannot be started.
std::optional<RunResult> run(const std::string& executable, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment, std::chrono::milliseconds limit);

}  // namespace calvane::proc
