// `--check-sleep-wake`: proves without sleeping that the monitor stops sampling when the
// machine is about to sleep, starts again when it wakes, and keeps a single sampling timer
// when sleep and wake notices repeat. It runs a real monitor with the panel counted as open,
// posts the notices itself and counts the samples over fixed waits.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>

namespace calvane {

// The monitor's sample counts at the moments the check reads them.
struct SleepWakeCounts {
    std::size_t awake = 0;        // after 5 s awake
    std::size_t asleepStart = 0;  // 1 s after will-sleep
    std::size_t asleepEnd = 0;    // 6 s later
    std::size_t wakeEnd = 0;      // 5 s after did-wake
    std::size_t repeatStart = 0;  // right after sleep, sleep, wake, wake
    std::size_t final = 0;        // 6.5 s later
};

// Prints the four PASS/FAIL lines and the summary; answers the exit status.
int reportSleepWake(const SleepWakeCounts& counts, std::ostream& out);

// Runs the check on the running Qt application's main thread and returns at once; `done`
// receives the exit status once the lines are printed (about 23.5 s later).
void checkSleepWake(std::function<void(int)> done);

}  // namespace calvane
