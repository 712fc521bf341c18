/*
 * Derives Mach ticks from the monotonic clock, using the timebase in the facts.
 */
#include "Platform/Kernel/MachTime.hpp"

#include <time.h>

namespace calvane::kernel {

uint64_t mach_absolute_time(const SystemFacts& facts) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // 128 bits leave room for the multiplication below.
    const unsigned __int128 ns = static_cast<unsigned __int128>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
    // Without a usable timebase, a tick counts as one nanosecond.
    if (facts.timebaseNumer == 0 || facts.timebaseDenom == 0) return static_cast<uint64_t>(ns);
    // At 125/3, 1000 ns give 1000 * 3 / 125 = 24 ticks.
    return static_cast<uint64_t>(ns * facts.timebaseDenom / facts.timebaseNumer);
}

uint64_t mach_absolute_time() { return mach_absolute_time(processSystemFacts()); }

}  // namespace calvane::kernel
