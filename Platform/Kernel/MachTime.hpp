// Mach absolute time: a monotonic clock that stands still while the machine sleeps, in
// ticks of this process's timebase (mach_timebase_info gives the ticks' length).
#pragma once

#include <cstdint>

#include "Platform/Kernel/SystemFacts.hpp"

namespace calvane::kernel {

uint64_t mach_absolute_time(const SystemFacts& facts);
uint64_t mach_absolute_time();

}  // namespace calvane::kernel
