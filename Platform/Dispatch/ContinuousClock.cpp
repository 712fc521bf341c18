#include "Platform/Dispatch/ContinuousClock.hpp"

#include <time.h>

namespace calvane::dispatch {

double continuousSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

}  // namespace calvane::dispatch
