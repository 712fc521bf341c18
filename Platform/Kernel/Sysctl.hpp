// The kernel queries the programs make by name: sysctlbyname and the Mach timebase, over
// a machine's facts (by default this process's, see processSystemFacts()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform/Kernel/SystemFacts.hpp"

namespace calvane::kernel {

// As sysctlbyname: with `oldp` null, stores the value's size in `*oldlenp`; otherwise
// copies the value into `oldp` and stores the number of bytes copied. Returns 0, or -1 with
// errno ENOENT (no such name), ENOMEM (buffer too small: the bytes that fit are copied),
// EINVAL (no length) or EPERM (setting a value).
int sysctlbyname(const SystemFacts& facts, const char* name, void* oldp, std::size_t* oldlenp,
                 const void* newp = nullptr, std::size_t newlen = 0);
int sysctlbyname(const char* name, void* oldp, std::size_t* oldlenp, const void* newp = nullptr,
                 std::size_t newlen = 0);

struct mach_timebase_info_data_t {
    uint32_t numer = 0;
    uint32_t denom = 0;
};

// Fills the timebase fraction (ticks to nanoseconds); 0 on success.
int mach_timebase_info(const SystemFacts& facts, mach_timebase_info_data_t* info);
int mach_timebase_info(mach_timebase_info_data_t* info);

}  // namespace calvane::kernel
