/*
 * Checks the chart's arithmetic without a widget or an application: small histories and app lists
 * go in, and labels, ranges, ticks, stacks and pixels come out. Two helpers build the inputs and
 * set only the fields these tests need. Most results are compared exactly, as the inputs give
 * exact values.
 */
#include <gtest/gtest.h>

#include <set>

#include "Calvane/PanelSections/ChartMath.hpp"

using namespace calvane;
using namespace calvane::chart;

namespace {
AppHeat app(const std::string& key, const std::string& name) {
    AppHeat a;
    a.source.key = key;
    a.source.name = name;
    return a;
}
History::Point point(double t, double rpm, std::map<std::string, double> heat = {}) {
    History::Point p;
    p.time = Date{t};
    p.fanRPM = rpm;
    p.appHeat = std::move(heat);
    return p;
}
}  // namespace

TEST(ChartMath, SeriesLabelsNumberRepeatedNames) {
    // The first Mail keeps its plain name and later ones count from 2, past the Safari between
    // them.
    EXPECT_EQ(seriesLabels({app("a", "Mail"), app("b", "Safari"), app("c", "Mail"), app("d", "Mail")}),
              (std::vector<std::string>{"Mail", "Safari", "Mail (2)", "Mail (3)"}));
    EXPECT_TRUE(seriesLabels({}).empty());
    const std::vector<AppHeat> five{app("a", "A"), app("b", "B"), app("c", "C"), app("d", "D"), app("e", "E")};
    EXPECT_EQ(topApps(five).size(), 4u);
}

TEST(ChartMath, TimeDomainSpansAtLeastAMinute) {
    // The span of 20 s is widened to 60 by moving the start back, from 100 to 60, and the end
    // stays at the last point. The date passed in matters only without points: 500 gives 440 to
    // 500.
    EXPECT_EQ(timeDomain({point(100, 0), point(120, 0)}, Date{999}), (TimeDomain{Date{60}, Date{120}}));
    EXPECT_EQ(timeDomain({point(0, 0), point(300, 0)}, Date{999}), (TimeDomain{Date{0}, Date{300}}));
    EXPECT_EQ(timeDomain({}, Date{500}), (TimeDomain{Date{440}, Date{500}}));
}

TEST(ChartMath, FanTopAndAxis) {
    // The top is at least 2000 above the lower bound: 1800 + 2000 = 3800 beats the sample of 2500,
    // while 5949 beats 3800.
    EXPECT_EQ(fanTop({point(0, 2500), point(1, 1200)}, 1800), 3800);
    EXPECT_EQ(fanTop({point(0, 5949)}, 1800), 5949);
    EXPECT_EQ(fanTop({}, 0), 2000);
    EXPECT_EQ(fanTicks(1800, 3800), (std::vector<double>{1800, 3800}));
    EXPECT_EQ(fanTicks(0, 2000), (std::vector<double>{2000}));
    EXPECT_EQ(fanTickLabel(1800), "1,800 RPM");
    EXPECT_EQ(fanTickLabel(3800), "3,800 RPM");
    // Labels round down to whole hundreds, which is why 99 reads 0.
    EXPECT_EQ(fanTickLabel(5949), "5,900 RPM");
    EXPECT_EQ(fanTickLabel(99), "0 RPM");
    EXPECT_EQ(fanSample(1200, 1800), 1800);
    EXPECT_EQ(fanSample(2400, 1800), 2400);
}

TEST(ChartMath, HeatTicksAreWholeWatts) {
    // The last tick is at or above the maximum, and the step widens with it: 3 still has steps of
    // 1, 3.2 goes to steps of 2 and 42 to steps of 20.
    const std::pair<double, std::vector<double>> cases[] = {
        {0, {0, 1}}, {0.4, {0, 1}}, {1, {0, 1}}, {1.5, {0, 1, 2}}, {2.6, {0, 1, 2, 3}},
        {3, {0, 1, 2, 3}}, {3.2, {0, 2, 4}}, {7, {0, 5, 10}}, {14, {0, 5, 10, 15}}, {42, {0, 20, 40, 60}},
    };
    for (const auto& [maximum, ticks] : cases) {
        EXPECT_EQ(heatTicks(maximum), ticks) << maximum;
        std::set<std::string> labels;
        // insert reports false for a label already in the set.
        for (double t : ticks) EXPECT_TRUE(labels.insert(heatTickLabel(t)).second) << maximum << " repeats a label";
    }
    EXPECT_EQ(heatTickLabel(2.6), "2 W");
    EXPECT_EQ(heatTickLabel(0), "");
    EXPECT_EQ(heatTickLabel(-1), "");
}

TEST(ChartMath, StackingTreatsMissingHeatAsZero) {
    const std::vector<AppHeat> top{app("a", "A"), app("b", "B")};
    const auto stacks = stackedHeat({point(0, 0, {{"a", 2}, {"b", 1}}), point(1, 0, {{"b", 3}})}, top);
    // One inner list per point, each a running sum over the apps: 2, then 2 + 1 = 3. The second
    // point has no "a", so it starts at 0.
    EXPECT_EQ(stacks, (std::vector<std::vector<double>>{{2, 3}, {0, 3}}));
    EXPECT_EQ(stackedMaximum(stacks), 3);
    EXPECT_EQ(stackedMaximum(stackedHeat({point(0, 0)}, {})), 0);
}

TEST(ChartMath, ValueToPixelIsLinearAndClamped) {
    EXPECT_EQ(valueToPixel(5, 0, 10, 100, 0), 50);
    EXPECT_EQ(valueToPixel(-5, 0, 10, 100, 0), 100);
    EXPECT_EQ(valueToPixel(50, 0, 10, 100, 0), 0);
    // An empty value range gives the middle of the pixels instead of dividing by zero.
    EXPECT_EQ(valueToPixel(3, 1, 1, 0, 10), 5);
    // A 20 s history lies in the right third of its 60 s domain.
    const auto domain = timeDomain({point(100, 0), point(120, 0)}, Date{0});
    // (100 - 60) / 60 of 300 pixels is 200.
    EXPECT_NEAR(valueToPixel(100, domain.lower.timeIntervalSinceReferenceDate, domain.upper.timeIntervalSinceReferenceDate, 0, 300), 200, 1e-9);
}

// Legend labels share the row: whole where they fit, else a fair share that is never below
// a label's minimum; keys that cannot have that much are left out, the last first.
TEST(ChartMath, LegendLabelWidthsShareTheRow) {
    struct Case {
        std::vector<double> ideal, minimum;
        double room;
        std::vector<double> widths;
    };
    const std::vector<Case> cases{
        {{50, 40}, {20, 20}, 200, {50, 40}},                   // room for all
        {{80, 60, 100, 30}, {20, 20, 20, 20}, 260, {50, 50, 50, 30}},  // the short one whole, the rest share
        {{80, 60}, {20, 20}, 80, {20, 20}},                    // each at its minimum
        {{80, 60, 40}, {30, 30, 30}, 100, {30, 30}},           // the third cannot keep three characters
        {{10, 60}, {20, 20}, 60, {10}},                        // the first whole, the second too short
        {{80}, {20}, 30, {}},                                  // no key has room
        {{}, {}, 100, {}},
    };
    // The last argument is room each key needs besides its label. In the second case 260 - 4 * 20
    // leaves 180; the label of 30 stays whole and the other three share 150, 50 each.
    for (const auto& c : cases) EXPECT_EQ(legendLabelWidths(c.ideal, c.minimum, c.room, 20), c.widths) << c.room;
}
