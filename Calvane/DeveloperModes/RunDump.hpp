// `--dump` as the application runs it: a monitor with in-memory settings and no spin-up log
// samples for the given time with the panel marked open, then the dump's lines are printed.
#pragma once

#include <functional>

namespace calvane {

// Starts the mode on the running Qt application's main thread and returns at once; `done`
// receives the exit status once the lines are printed. Seconds of zero or less do not wait;
// more than 1e9 (`longestModeDuration`) are refused with a line and status 1.
void runDump(double seconds, std::function<void(int)> done);

}  // namespace calvane
