/*
 * Pins down the in-memory fans that the service tests build on: their starting values, how
 * reported speeds derive from the hold, and how writes and releases are made to fail. Tests steer
 * the fake through its public fields and then read the outcome through its methods.
 */
#include <gtest/gtest.h>

#include "CalvaneHelper/FakeFans.hpp"

using namespace calvane;

TEST(FakeFans, StartsAsTheSelfTestsTwoFansOnAutomatic) {
    FakeFans fans;
    EXPECT_EQ(fans.support(), FanControlSupport::supported);
    EXPECT_EQ(fans.limits(), (std::vector<FanLimits>{{0, 1350, 5349}, {1, 1350, 5777}}));
    EXPECT_EQ(fans.dieTemperature(), 60.0);
    EXPECT_FALSE(fans.held);
    EXPECT_EQ(fans.fanSpeeds(), (FanSpeeds{{0, 1400}, {1, 1400}}));
}

TEST(FakeFans, SpeedsFollowTheHoldAndStopWhenNotSpinning) {
    struct Case {
        bool spinning;
        std::optional<FanSpeeds> held;
        FanSpeeds expected;
    };
    // A fan missing from the hold keeps its 1400 RPM, and spinning set to false overrides any hold
    // with zero.
    const Case cases[] = {
        {true, std::nullopt, {{0, 1400}, {1, 1400}}},
        {true, FanSpeeds{{0, 3000}}, {{0, 3000}, {1, 1400}}},
        {true, FanSpeeds{{0, 3000}, {1, 4000}}, {{0, 3000}, {1, 4000}}},
        {false, FanSpeeds{{0, 3000}, {1, 4000}}, {{0, 0}, {1, 0}}},
        {false, std::nullopt, {{0, 0}, {1, 0}}},
    };
    for (const auto& c : cases) {
        FakeFans fans;
        fans.spinning = c.spinning;
        fans.held = c.held;
        EXPECT_EQ(fans.fanSpeeds(), c.expected);
    }
}

TEST(FakeFans, HoldAndIsHoldingCompareTheWholeMap) {
    FakeFans fans;
    // No hold differs from an empty one, so even an empty map does not match here.
    EXPECT_FALSE(fans.isHolding({}));
    EXPECT_TRUE(fans.hold({{0, 2000}, {1, 3000}}));
    EXPECT_TRUE(fans.isHolding({{0, 2000}, {1, 3000}}));
    EXPECT_FALSE(fans.isHolding({{0, 2000}}));
    EXPECT_FALSE(fans.isHolding({{0, 2000}, {1, 3001}}));

    fans.rejectsWrites = true;
    EXPECT_FALSE(fans.hold({{0, 5000}}));
    EXPECT_EQ(fans.held, (FanSpeeds{{0, 2000}, {1, 3000}}));  // the previous hold stays
}

TEST(FakeFans, ReleaseFailsAsOftenAsRefusalsRemainAndKeepsTheHoldMeanwhile) {
    FakeFans fans;
    fans.hold({{0, 2000}});
    fans.releaseRefusals = 3;
    // Each refused release takes one off the counter: 3, 2, 1, then 0 lets the fourth call
    // succeed.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(fans.release());
        EXPECT_TRUE(fans.held);
    }
    EXPECT_TRUE(fans.release());
    EXPECT_FALSE(fans.held);
    EXPECT_EQ(fans.releaseRefusals, 0);
}
