/*
 * Checks that the history keeps a bounded run of points in the order they were appended, and that
 * points compare by value. The helper fixes every field but the time, so its points are equal
 * exactly when their times are.
 */
#include <gtest/gtest.h>

#include <limits>

#include "CalvaneCore/History.hpp"

using namespace calvane;

namespace {

History::Point point(double time) { return History::Point{Date{time}, 1200, 0.1, 50, 12, {{"app", 3}}}; }

}  // namespace

TEST(History, KeepsTheNewestPointsUpToItsCapacity) {
    History history(300);
    // Appends 301 points to a capacity of 300, so the one at time 0 is pushed out and time 1
    // becomes the front.
    for (int i = 0; i <= 300; ++i) history.append(point(i));
    ASSERT_EQ(history.points().size(), 300u);
    EXPECT_EQ(history.points().front().time, Date{1});
    EXPECT_EQ(history.points().back().time, Date{300});
    EXPECT_EQ(history.capacity(), 300u);

    // A capacity of 0 is valid and keeps nothing, even right after an append.
    History none(0);
    none.append(point(1));
    none.append(point(2));
    EXPECT_TRUE(none.points().empty());
}

// Points are neither merged when equal nor sorted when the time runs backwards.
TEST(History, AppendsEqualPointsAsTheyCome) {
    History history(3);
    history.append(point(5));
    history.append(point(5));
    history.append(point(4));
    EXPECT_EQ(history.points(), (std::vector<History::Point>{point(5), point(5), point(4)}));
}

TEST(History, PointEquality) {
    const auto base = point(1);
    struct Case {
        const char* what;
        History::Point other;
        bool equal;
    };
    auto moreHeat = base, otherHeat = base, noTemperature = base, later = base, nan = base;
    moreHeat.appHeat["tool:node"] = 1;
    otherHeat.appHeat["app"] = 3.5;
    noTemperature.cpuTemperature.reset();
    later.time = Date{2};
    nan.fanRPM = std::numeric_limits<double>::quiet_NaN();
    auto bothAbsent = noTemperature;
    const Case cases[] = {
        {"same", point(1), true},
        {"a key more", moreHeat, false},
        {"one heat differs", otherHeat, false},
        {"temperature absent in one", noTemperature, false},
        {"time", later, false},
    };
    for (const auto& c : cases) EXPECT_EQ(base == c.other, c.equal) << c.what;
    EXPECT_EQ(noTemperature, bothAbsent);
    // NaN is unequal to itself, so a point holding one differs even from itself.
    EXPECT_NE(nan, nan);
    EXPECT_EQ(base.id(), Date{1});
}
