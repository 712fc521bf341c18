/*
 * Pins down the plain reading types: platform and fan-rest detection, tick length, fan figures,
 * power limits and their JSON form. Inputs are built in place, so the tests share no state and
 * need no order. The fan tests go from one fan's idle speed and level to figures over a list. The
 * JSON tests compare written text exactly and read it back to an equal value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CalvaneCore/Readings.hpp"

using namespace calvane;

// A flag counts as set at exactly 1: an arm64 flag of 2 still gives Intel. One positive sign is
// enough, so arm64 0 with translated 1 is Apple silicon.
TEST(HardwarePlatform, DetectsFromFlagsAndSlice) {
    struct Case {
        std::optional<int> arm64, translated;
        bool arm;
        HardwarePlatform expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false, HardwarePlatform::intel},
        {0, 1, false, HardwarePlatform::appleSilicon},
        {2, std::nullopt, false, HardwarePlatform::intel},
        {1, 0, false, HardwarePlatform::appleSilicon},
        {std::nullopt, std::nullopt, true, HardwarePlatform::appleSilicon},
    };
    for (const auto& c : cases) EXPECT_EQ(HardwarePlatform::detect(c.arm64, c.translated, c.arm), c.expected);
    EXPECT_EQ(HardwarePlatform::fromRawValue("Apple silicon"), HardwarePlatform::appleSilicon);
    EXPECT_FALSE(HardwarePlatform::fromRawValue("apple silicon"));
    EXPECT_EQ(FanRest::fromRawValue("fans idle at minimum"), FanRest::turnsSlowly);
    EXPECT_EQ(FanRest::detect(HardwarePlatform::appleSilicon, true), FanRest::stops);
    EXPECT_EQ(FanRest::detect(HardwarePlatform::appleSilicon, false), FanRest::turnsSlowly);
    EXPECT_EQ(FanRest::detect(HardwarePlatform::intel, true), FanRest::turnsSlowly);
}

TEST(KernelTimebase, TickLength) {
    // 1e9 / 24,000,000 gives 41.67 ns per tick. With the third argument true the frequency wins
    // over the 1/1 ratio, and an absent or zero frequency falls back to the same length.
    EXPECT_EQ(KernelTimebase::nanosecondsPerTick(1, 1, true, 24'000'000), 41.666666666666664);
    EXPECT_EQ(KernelTimebase::nanosecondsPerTick(1, 1, true, std::nullopt), 41.666666666666664);
    EXPECT_EQ(KernelTimebase::nanosecondsPerTick(1, 1, true, 0), 41.666666666666664);
    EXPECT_DOUBLE_EQ(KernelTimebase::nanosecondsPerTick(125, 3, false, std::nullopt), 125.0 / 3.0);
    // A zero denominator yields 1 instead of a division by zero.
    EXPECT_EQ(KernelTimebase::nanosecondsPerTick(125, 0, false, 1), 1);
    EXPECT_EQ(KernelTimebase::nanosecondsPerTick(1, 1, false, 24'000'000), 1);
}

TEST(FanReading, LevelAndIdleForAFanThatIdlesAtItsMinimum) {
    // The values are index, speed, minimum, maximum, target, whether the fan idles at its minimum,
    // and learned resting speed. Level runs from the resting 1400, not the minimum: (3200 - 1400)
    // / (5000 - 1400) = 0.5, and speeds past the maximum are held at 1.
    const FanReading fan{0, 1400, 1200, 5000, 1400, true, 1400};
    EXPECT_EQ(fan.idleRPM(), 1400);
    EXPECT_EQ(fan.level(1400), 0);
    EXPECT_EQ(fan.level(3200), 0.5);
    EXPECT_EQ(fan.level(6000), 1);
    // Idle has a margin: 190 above the resting 1400 still counts as idle, 191 does not.
    EXPECT_FALSE((FanReading{0, 1590, 1200, 5000, 1590, true, 1400}.isAboveIdle()));
    EXPECT_TRUE((FanReading{0, 1591, 1200, 5000, 1591, true, 1400}.isAboveIdle()));
    const FanReading unlearned{0, 1300, 1200, 5000, 1300, true, std::nullopt};
    EXPECT_EQ(unlearned.idleRPM(), 1200);
    EXPECT_FALSE(unlearned.isAboveIdle());
}

TEST(FanReading, FanThatStopsWhenCool) {
    const FanReading slow{0, 0.5, 1200, 5000, 0, false, std::nullopt};
    EXPECT_EQ(slow.idleRPM(), 0);
    EXPECT_FALSE(slow.isSpinning());
    EXPECT_FALSE(slow.isAboveIdle());
    EXPECT_EQ(slow.level(), 0);
    EXPECT_TRUE((FanReading{0, 1, 1200, 5000, 0, false, std::nullopt}.isAboveIdle()));
    // A maximum below the minimum leaves no range to divide by, so the level is 0.
    EXPECT_EQ((FanReading{0, 3000, 1000, 0, 0, false, std::nullopt}.level()), 0);
    // Without a positive minimum the floor is 0.
    EXPECT_EQ((FanReading{0, 2500, -5, 5000, 0, false, std::nullopt}.level()), 0.5);
}

TEST(FanReading, NamesAndArrayFigures) {
    const FanReading f1{1, 0, 0, 0, 0, false, {}};
    const FanReading f5{5, 0, 0, 0, 0, false, {}};
    const FanReading f2{2, 0, 0, 0, 0, false, {}};
    // With a count of two, an index other than 0 reads as Right, even 5. Counts of 0 and 3 number
    // the fan from index + 1.
    EXPECT_EQ(f1.name(2), "Right");
    EXPECT_EQ(f5.name(2), "Right");
    EXPECT_EQ((FanReading{0, 0, 0, 0, 0, false, {}}.name(2)), "Left");
    EXPECT_EQ(f2.name(3), "Fan 3");
    EXPECT_EQ(f2.name(0), "Fan 3");
    EXPECT_EQ(f2.name(1), "Fan");
    EXPECT_EQ(level({}), 0);
    EXPECT_EQ(averageRPM({f1, f5}), 0);
    const FanReading a{0, 2000, 1000, 3000, 0, false, {}}, b{1, 3000, 1000, 3000, 0, false, {}};
    EXPECT_EQ(level({a, b}), 0.75);
    // The stopped f1 is left out: (2000 + 3000) / 2 = 2500, where counting it would give 1667.
    EXPECT_EQ(averageRPM({a, b, f1}), 2500);
}

TEST(PowerReading, Plausible) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(PowerReading::plausible(999.9), 999.9);
    EXPECT_EQ(PowerReading::plausible(0.0), 0.0);
    // Power counts from 0 up to but not including 1000. NaN compares false with everything, so a
    // check that merely rejects values outside the limits would let it through.
    for (const std::optional<double> bad : {std::optional<double>(1000), std::optional<double>(-0.1),
                                            std::optional<double>(inf), std::optional<double>(nan),
                                            std::optional<double>()}) {
        EXPECT_FALSE(PowerReading::plausible(bad));
    }
}

TEST(ReadingsJSON, RoundTripsAndLeavesOutAbsentFields) {
    const FanReading fan{1, 2000, 1200, 5000, 2100, true, std::nullopt};
    const auto text = json::serialize(json::encode(fan));
    EXPECT_EQ(text, R"({"index":1,"rpm":2000.0,"minimumRPM":1200.0,"maximumRPM":5000.0,"targetRPM":2100.0,)"
                    R"("idlesAtMinimum":true})");
    EXPECT_EQ(json::decode<FanReading>(json::parse(text)), fan);
    const PowerReading power{12.5, std::nullopt, 3, std::nullopt, std::nullopt};
    EXPECT_EQ(json::serialize(json::encode(power)), R"({"systemWatts":12.5,"gpuWatts":3.0})");
    // Reading is looser than writing: the integer 3 is taken for a double, and null means the same
    // as a missing key.
    EXPECT_EQ(json::decode<PowerReading>(json::parse(R"({"systemWatts":12.5,"gpuWatts":3,"cpuWatts":null})")), power);
    EXPECT_EQ(json::decode<TemperatureReading>(json::parse("{}")), TemperatureReading{});
    EXPECT_THROW(json::decode<FanReading>(json::parse(R"({"index":1})")), json::DecodeError);
}

#include "CalvaneCore/HeatSource.hpp"

TEST(HeatSourceJSON, BundlePathIsOptional) {
    const HeatSource tool{"tool:make", "make", std::nullopt, false};
    EXPECT_EQ(json::serialize(json::encode(tool)), R"({"key":"tool:make","name":"make","isSystem":false})");
    EXPECT_EQ(json::decode<HeatSource>(json::parse(R"({"key":"tool:make","name":"make","isSystem":false})")), tool);
    const HeatSource app{"com.example.App", "App", "/Applications/App.app", false};
    EXPECT_EQ(json::decode<HeatSource>(json::parse(json::serialize(json::encode(app)))), app);
    EXPECT_NE(HeatSourceHash{}(app), HeatSourceHash{}(tool));
    // isSystem has no default, so leaving it out is an error, unlike the bundle path.
    EXPECT_THROW(json::decode<HeatSource>(json::parse(R"({"key":"k","name":"n"})")), json::DecodeError);
}
