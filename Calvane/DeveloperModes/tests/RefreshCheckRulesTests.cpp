/*
 * Pins down the arithmetic and wording behind the refresh stress loop: how many refreshes run,
 * which of them take a footprint, what fan speed goes with each, how the footprints are judged and
 * how results are printed. The rules are called with plain numbers and CheckLog writes to a given
 * stream, so the tests need no panel and no real measurement.
 */
#include "Calvane/DeveloperModes/RefreshCheckRules.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

namespace calvane {
namespace {

// The refreshes at which a footprint is taken, for loops short enough to walk.
std::vector<int64_t> footprintSchedule(int64_t iterations) {
    std::vector<int64_t> taken;
    const int64_t loops = stressLoopCount(iterations);
    for (int64_t n = 0; n < loops; ++n)
        if (takesFootprint(n, loops)) taken.push_back(n);
    return taken;
}

TEST(StressLoop, FootprintSchedule) {
    using List = std::vector<int64_t>;
    // Zero and negative counts still run one refresh, number 0, and its footprint is taken.
    EXPECT_EQ(footprintSchedule(0), List({0}));
    EXPECT_EQ(footprintSchedule(-5), List({0}));
    EXPECT_EQ(footprintSchedule(INT64_MIN), List({0}));
    // Of 101 refreshes the last is number 100, already due as a multiple of 100, and is listed
    // once. Of 102 the last is 101, which is taken as well.
    EXPECT_EQ(footprintSchedule(101), List({0, 100}));
    EXPECT_EQ(footprintSchedule(102), List({0, 100, 101}));
    EXPECT_EQ(footprintSchedule(300), List({0, 100, 200, 299}));
    // The largest count neither overflows nor loses its last refresh.
    EXPECT_EQ(stressLoopCount(INT64_MAX), INT64_MAX);
    EXPECT_TRUE(takesFootprint(INT64_MAX - 1, INT64_MAX));
    EXPECT_FALSE(takesFootprint(INT64_MAX - 2, INT64_MAX));
    EXPECT_EQ(stressLabel(-5), "stress: after -5 refreshes the panel shows the latest sample");
}

TEST(StressLoop, FanSpeedRepeatsEvery4000Refreshes) {
    EXPECT_EQ(stressFanSpeed(0), 1400);
    EXPECT_EQ(stressFanSpeed(1), 1797);
    // 4001 % 4000 is 1, so the speed of refresh 1 comes back.
    EXPECT_EQ(stressFanSpeed(4001), 1797);
    for (const int64_t n : {int64_t(0), int64_t(123), int64_t(3999), INT64_MAX - 1, INT64_MAX}) {
        EXPECT_GE(stressFanSpeed(n), 1400) << n;
        EXPECT_LE(stressFanSpeed(n), 5399) << n;
    }
    EXPECT_EQ(stressFanSpeed(INT64_MAX), stressFanSpeed(INT64_MAX % 4000));
}

TEST(StressLoop, MemoryVerdict) {
    // Growth runs from the second footprint to the last; with two these are the same one, so
    // nothing is checked.
    EXPECT_FALSE(memoryVerdict({50.0, 51.0}).checked);

    const auto grew = memoryVerdict({40.0, 50.0, 60.0, 65.0});
    EXPECT_TRUE(grew.checked);
    EXPECT_FALSE(grew.passes);  // exactly 15.0 fails
    EXPECT_EQ(grew.saw, "+15.0 MB");
    EXPECT_EQ(grew.line, "     memory: 50.0 MB after warm-up \u2192 65.0 MB at end (+15.0 MB)");

    EXPECT_TRUE(memoryVerdict({40.0, 50.0, 64.9}).passes);
    EXPECT_TRUE(memoryVerdict({40.0, 50.0, 45.0}).passes);

    // A footprint that could not be read fails instead of counting as 0.
    const auto lost = memoryVerdict({40.0, 50.0, std::nullopt});
    EXPECT_FALSE(lost.passes);
    EXPECT_EQ(lost.saw, "footprint could not be read");
    EXPECT_EQ(lost.line, "     memory: 50.0 MB after warm-up \u2192 ? MB at end (? MB)");
    EXPECT_FALSE(memoryVerdict({40.0, std::nullopt, 50.0}).passes);
}

TEST(CheckLog, PrintsChecksSawLinesAndTheSummary) {
    std::ostringstream out;
    CheckLog log(out);
    int sawAsked = 0;
    // The callback is for failures: sawAsked staying 0 shows that a passing check never calls it.
    log.check(true, "first", [&] { ++sawAsked; return "never"; });
    log.check(false, "second", [] { return "(nothing recognised)"; });
    // An empty answer leaves out the saw line instead of printing a blank one.
    log.check(false, "third", [] { return ""; });
    EXPECT_EQ(sawAsked, 0);
    // The result is an exit status, 1 for the two failures here, not their count.
    EXPECT_EQ(log.finish(), 1);
    EXPECT_EQ(out.str(),
              "PASS first\nFAIL second\n     saw: (nothing recognised)\nFAIL third\nUI refresh check: 2 failure(s).\n");

    std::ostringstream clean;
    CheckLog passed(clean);
    passed.check(true, "only", nullptr);
    EXPECT_EQ(passed.finish(), 0);
    EXPECT_EQ(clean.str(), "PASS only\nUI refresh check passed.\n");
}

}  // namespace
}  // namespace calvane
