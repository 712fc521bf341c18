#include <gtest/gtest.h>

#include "Platform/Kernel/MachTime.hpp"

using namespace calvane;

TEST(MachTime, CountsInTheTimebasesTicks) {
    SystemFacts nanoseconds;
    SystemFacts slow = nanoseconds;
    slow.timebaseNumer = 125;
    slow.timebaseDenom = 3;
    const uint64_t a = kernel::mach_absolute_time(nanoseconds);
    const uint64_t ticks = kernel::mach_absolute_time(slow);
    const uint64_t b = kernel::mach_absolute_time(nanoseconds);
    EXPECT_LE(a, b);
    // 125/3 ns per tick: the tick count is about 3/125 of the nanoseconds.
    EXPECT_GE(ticks, a * 3 / 125);
    EXPECT_LE(ticks, b * 3 / 125 + 1);
}
