// `--soak` as the application runs it: the real monitor samples this machine (every 2 s with
// the panel open and redrawn, every 5 s with it closed) while memory, open files and CPU
// time are watched; rows, a summary and a verdict go to standard output.
#pragma once

#include <functional>

namespace calvane {

// Starts the mode on the running QApplication's main thread and returns at once; `done`
// receives the exit status (0 passed, 1 failed or a duration refused). The monitor and the
// panel stay alive until the process ends.
void runSoak(bool panelOpen, double duration, double reportEvery, std::function<void(int)> done);

}  // namespace calvane
