/*
 * Checks the exact text and rounding of the display formatters, mostly through tables that pair an
 * input with its expected string. The tables concentrate on boundaries: values just beside a
 * threshold, exact halves, negative figures, and NaN or infinity. Two roundings are kept apart
 * here: roundedInt sends halves away from zero, while formatFixed follows printf. The fallback for
 * non-finite input differs between formatters, so a change to one expected value says nothing
 * about the others.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "CalvaneCore/Formatters.hpp"
#include "CalvaneCore/tests/NonFinite.hpp"

using namespace calvane;

namespace {
constexpr double inf = std::numeric_limits<double>::infinity();

// Serves the formatters that take a single double. Tests whose formatter also needs a core count
// declare their own Case instead.
struct TextCase {
    double in;
    std::string out;
};
}  // namespace

// Finite values are clamped to 1e15 either way, but infinity gives 0 rather than the limit.
// 0.49999999999999994 is the largest double below 0.5: adding 0.5 and rounding down would yield 1,
// because the sum itself rounds to 1.0.
TEST(Formatters, RoundedIntHalvesAwayFromZeroAndClamps) {
    struct Case {
        double in;
        int64_t out;
    };
    const Case cases[] = {{1e300, 1'000'000'000'000'000}, {-1e300, -1'000'000'000'000'000}, {-inf, 0}, {notANumber, 0},
                          {-0.5, -1}, {0.5, 1}, {2.5, 3}, {-2.5, -3}, {0.49999999999999994, 0}, {1.4, 1}};
    for (const auto& c : cases) EXPECT_EQ(roundedInt(c.in), c.out) << c.in;
}

TEST(Formatters, FixedMatchesPrintfRounding) {
    // printf rounds the exact binary value, ties to even; the C locale is in force in tests.
    std::mt19937_64 random(7);
    // The generator's fixed seed repeats the same values on each run with the same standard
    // library, so a failure can be reproduced.
    std::uniform_real_distribution<double> spread(0, 20000);
    std::vector<double> values{0.25, 0.35, 2.25, 10.5, 11.5, 9.95, 9.96, 1e300, -0.05, 123456789.55};
    for (int i = 0; i < 3000; ++i) values.push_back(i / 1000.0);
    for (int i = 0; i < 3000; ++i) values.push_back(spread(random));
    for (const double v : values) {
        for (const int decimals : {0, 1}) {
            // 1e300 prints 301 digits before the decimal point, so a buffer of ordinary size would
            // cut the expected text short.
            char expected[400];
            std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
            ASSERT_EQ(formatFixed(v, decimals), expected) << v;
        }
    }
}

// The number of decimals is chosen before rounding: 9.96 is below 10, keeps one decimal and
// becomes "10.0 W", while 10 itself becomes "10 W". 9.95 gives 9.9 because its binary value lies
// slightly below 9.95.
TEST(Formatters, Watts) {
    const TextCase cases[] = {{9.96, "10.0 W"}, {10, "10 W"},  {-3, "0.0 W"},   {-0.0, "0.0 W"},
                              {inf, "\u2013 W"}, {-inf, "\u2013 W"}, {notANumber, "\u2013 W"}, {3.2, "3.2 W"},
                              {12, "12 W"},     {0.25, "0.2 W"}, {10.5, "10 W"}, {11.5, "12 W"},
                              {9.95, "9.9 W"},  {0, "0.0 W"}};
    for (const auto& c : cases) EXPECT_EQ(formatWatts(c.in), c.out) << c.in;
    EXPECT_EQ(formatWatts(inf), "\xE2\x80\x93 W");
}

// Halves go away from zero here, so 0.005 is 0.5 percent and shows as 1%. Values outside 0 to 1
// are not clamped.
TEST(Formatters, Percent) {
    const TextCase cases[] = {{0.426, "43%"}, {inf, "0%"},  {notANumber, "0%"}, {-0.426, "-43%"},
                              {1, "100%"},    {0.005, "1%"}, {2.5, "250%"}, {0, "0%"}};
    for (const auto& c : cases) EXPECT_EQ(formatPercent(c.in), c.out) << c.in;
}

// 0.04 of 10 cores is 0.4 percent, which shows as "<1%" so that small work does not look like
// none. A finite excess is capped at 100%, but infinity and a core count of zero or less give 0%.
TEST(Formatters, CPUShare) {
    struct Case {
        double cores;
        int of;
        std::string out;
    };
    const Case cases[] = {{0.04, 10, "<1%"}, {0.1, 10, "1%"}, {12, 8, "100%"}, {8, 8, "100%"}, {1, 0, "0%"},
                          {1, -1, "0%"},     {0, 8, "0%"},    {-1, 8, "0%"},   {notANumber, 8, "0%"}, {inf, 8, "0%"},
                          {3, 8, "38%"},     {0.5, 1, "50%"}};
    for (const auto& c : cases) EXPECT_EQ(formatCPUShare(c.cores, c.of), c.out) << c.cores << " of " << c.of;
}

// The core figure is relative to the machine and the percentage to one core, so 1.234 cores read
// as 1.2 and 123%. Both use the clamped value: 20 of 8 becomes 8.0 and 800%. A core count of 0 is
// taken as 1.
TEST(Formatters, DescribeCPU) {
    struct Case {
        double cores;
        int of;
        std::string out;
    };
    const std::string tail = " cores busy. Activity Monitor shows this as ";
    const Case cases[] = {
        {1.234, 8, "About 1.2 of 8" + tail + "123%."},
        {0.04, 8, "Less than 0.1 of 8" + tail + "4%."},
        {20, 8, "About 8.0 of 8" + tail + "800%."},
        {0.5, 0, "About 0.5 of 1" + tail + "50%."},
        {3, 1, "About 1.0 of 1" + tail + "100%."},
        {notANumber, 4, "Less than 0.1 of 4" + tail + "0%."},
        {inf, 4, "Less than 0.1 of 4" + tail + "0%."},
        {-2, 4, "Less than 0.1 of 4" + tail + "0%."},
        {0.05, 4, "About 0.1 of 4" + tail + "5%."},
    };
    for (const auto& c : cases) EXPECT_EQ(describeCPU(c.cores, c.of), c.out) << c.cores << " of " << c.of;
}

// Seconds and minutes are cut off, not rounded, so 3599 s stays at 59 min. From 3600 s on, hours
// carry one rounded decimal.
TEST(Formatters, Duration) {
    const TextCase cases[] = {{0, "0 s"},      {60, "1 min"},  {3599, "59 min"}, {3600, "1.0 h"}, {59.9, "59 s"},
                              {5400, "1.5 h"}, {-1, "0 s"},    {inf, "0 s"},     {notANumber, "0 s"},    {0.5, "0 s"},
                              {119.9, "1 min"}, {1e7, "2777.8 h"}};
    for (const auto& c : cases) EXPECT_EQ(formatDuration(c.in), c.out) << c.in;
}

// Rounding comes before grouping: 999.5 becomes 1000 and therefore gains a separator.
TEST(Formatters, RPMWithGrouping) {
    const TextCase cases[] = {{2345, "2,345 RPM"},       {999.5, "1,000 RPM"}, {1234567.4, "1,234,567 RPM"},
                              {-1234, "-1,234 RPM"},     {notANumber, "0 RPM"},       {999, "999 RPM"},
                              {1e300, "1,000,000,000,000,000 RPM"}};
    for (const auto& c : cases) EXPECT_EQ(formatRPM(c.in), c.out) << c.in;
    EXPECT_EQ(formatRPM(1234567, {".", 3}), "1.234.567 RPM");
    EXPECT_EQ(formatRPM(2345, {"\u202F", 3}), "2\u202F345 RPM");
    EXPECT_EQ(formatRPM(2345, {",", 0}), "2345 RPM");
    // Groups are counted from the right, and a group size of 0, as above, turns grouping off.
    EXPECT_EQ(formatRPM(123456, {"'", 2}), "12'34'56 RPM");
    // Two minimum grouping digits: four digits stay whole, five and more are grouped.
    EXPECT_EQ(formatRPM(2345, {".", 3, 2}), "2345 RPM");
    // The minus sign does not count as a digit, so this number still has four.
    EXPECT_EQ(formatRPM(-2345, {".", 3, 2}), "-2345 RPM");
    EXPECT_EQ(formatRPM(12345, {".", 3, 2}), "12.345 RPM");
    EXPECT_EQ(formatRPM(1234567, {".", 3, 2}), "1.234.567 RPM");
    // Calls the grouping directly because formatRPM clamps far below this value. The minimum has
    // no positive counterpart in int64_t, so negating it to get its digits would overflow.
    EXPECT_EQ((DigitGrouping{}.format(std::numeric_limits<int64_t>::min())), "-9,223,372,036,854,775,808");
}

// The switch to thousands looks at the unrounded value: 999.5 prints as 1000, and only 1000 itself
// becomes 1.0k. 2250 is an exact tie at 2.25 and goes to the even digit, 2.2k.
TEST(Formatters, CompactRPM) {
    const TextCase cases[] = {{inf, ""},      {notANumber, ""},      {999.4, "999"}, {999.5, "1000"}, {1000, "1.0k"},
                              {2345, "2.3k"}, {2250, "2.2k"}, {0, "0"},       {-5, "-5"},      {-inf, ""}};
    for (const auto& c : cases) EXPECT_EQ(compactRPM(c.in), c.out) << c.in;
}
