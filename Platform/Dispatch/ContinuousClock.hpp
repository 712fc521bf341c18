// The clock that keeps counting while the machine sleeps (CLOCK_BOOTTIME).
#pragma once

namespace calvane::dispatch {

// Seconds on the continuous clock.
double continuousSeconds();

}  // namespace calvane::dispatch
