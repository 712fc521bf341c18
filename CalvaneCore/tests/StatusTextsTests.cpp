/*
 * Checks the sentences and symbols that the app shows for fan speed, recent app heat, temperature
 * and power. A headline is decided in stages: whether anything has been measured, whether the
 * sensors can be read, whether a fan runs above idle, and which app is the culprit. The menu bar
 * state draws the same line between idle and busy fans but needs no app data. The helpers below
 * build fans and apps on either side of these limits, so most tables vary just one or two inputs
 * per row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CalvaneCore/StatusTexts.hpp"

using namespace calvane;

namespace {

// A fan that stops when cool: above idle from 1 RPM on.
FanReading stoppingFan(double rpm) { return {0, rpm, 1200, 5000, rpm, false, std::nullopt}; }
// A fan that idles at 1400 RPM: above idle only beyond 1400 + 180 RPM.
FanReading idlingFan(double rpm) { return {1, rpm, 1400, 5000, rpm, true, std::nullopt}; }

// Heat is shown in watts, and share is a fraction of one: 3.2 and 0.42 read as "42% of recent
// heat, about 3.2 W".
AppHeat app(std::string key, std::string name, double heat, double share) {
    AppHeat a;
    a.source = {std::move(key), std::move(name), std::nullopt, false};
    a.heat = heat;
    a.share = share;
    return a;
}

// This row has more heat and a larger share than Safari's, so a test that still names Safari
// proves that the kernel task is skipped and not merely outranked.
const AppHeat kernelRow = app("system:kernel_task", "kernel_task", 9, 0.6);
const AppHeat safariRow = app("com.apple.Safari", "Safari", 3.2, 0.42);
const std::string cantRead = "Calvane can't read this Mac's fan sensors.";

}  // namespace

namespace calvane {
// GoogleTest finds PrintTo through the namespace of the argument's type, so these must stay in
// calvane; in the unnamed namespace above they would not be found for failure messages.
void PrintTo(const HeadlineText& h, std::ostream* os) { *os << '{' << h.title << " | " << h.subtitle << '}'; }
void PrintTo(const MenuBarState& m, std::ostream* os) {
    *os << '{' << m.title << " | " << m.symbol << " | " << m.accessibilityLabel << '}';
}
}  // namespace calvane

TEST(SensorStatus, RawValues) {
    for (const auto status : SensorStatus::allCases) EXPECT_EQ(SensorStatus::fromRawValue(status.rawValue()), status);
    EXPECT_EQ(SensorStatus(SensorStatus::noFans).rawValue(), "noFans");
    // Raw values are matched with their case, so a stored "nofans" is not read as noFans.
    EXPECT_FALSE(SensorStatus::fromRawValue("nofans"));
    EXPECT_LT(SensorStatus(SensorStatus::available), SensorStatus(SensorStatus::unavailable));
}

TEST(HeadlineText, CulpritSkipsOnlyTheKernelTask) {
    EXPECT_EQ(HeadlineText::culprit({kernelRow, safariRow}), safariRow);
    EXPECT_EQ(HeadlineText::culprit({safariRow, kernelRow}), safariRow);
    EXPECT_FALSE(HeadlineText::culprit({kernelRow}));
    EXPECT_FALSE(HeadlineText::culprit({}));
}

TEST(HeadlineText, NotMeasuredLooksAtNothingElse) {
    const HeadlineText expected{"Measuring\u2026", "Calvane needs a few seconds to see which apps are working."};
    // The first argument says whether measuring is done. While it is false, neither a fast fan, a
    // busy app nor 90 degrees changes the text.
    EXPECT_EQ(HeadlineText(false, SensorStatus::available, {stoppingFan(3000)}, {safariRow}, 90), expected);
    EXPECT_EQ(HeadlineText(false, SensorStatus::unavailable, {}, {}, std::nullopt), expected);
}

TEST(HeadlineText, CulpritThresholdAndWarmthWithoutFans) {
    struct Case {
        std::vector<AppHeat> apps;
        std::optional<double> temperature;
        HeadlineText expected;
    };
    // Both apps have a share of 0.9, so the heat alone decides. The limit of 0.05 W is itself
    // excluded; 0.051 W passes and is shown rounded as 0.1 W.
    const AppHeat justBelow = app("a", "Faint", 0.05, 0.9);
    const AppHeat justAbove = app("a", "Faint", 0.051, 0.9);
    // Warmth begins at 60 inclusive, and a temperature that is infinite or NaN counts as cool,
    // like a missing one.
    const Case cases[] = {
        {{justBelow}, std::nullopt, {"Your Mac is cool", "Nothing is working hard."}},
        {{justAbove}, std::nullopt, {"Faint is heating your Mac the most", "90% of recent heat, about 0.1 W."}},
        // The kernelRow task is passed over; an app below the threshold is no culprit and the next is not tried.
        {{kernelRow, safariRow}, std::nullopt, {"Safari is heating your Mac the most", "42% of recent heat, about 3.2 W."}},
        {{kernelRow, justBelow, safariRow}, std::nullopt, {"Your Mac is cool", "Nothing is working hard."}},
        {{}, 59.9, {"Your Mac is cool", "Nothing is working hard."}},
        {{}, 60, {"Your Mac is warm", "Nothing is working hard."}},
        {{justBelow}, 60, {"Your Mac is warm", "Nothing is working hard."}},
        {{}, std::numeric_limits<double>::infinity(), {"Your Mac is cool", "Nothing is working hard."}},
        {{}, std::nan(""), {"Your Mac is cool", "Nothing is working hard."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeadlineText(true, SensorStatus::noFans, {}, c.apps, c.temperature), c.expected)
            << c.expected.title;
}

TEST(HeadlineText, UnreadableSensorsIgnoreWarmth) {
    EXPECT_EQ(HeadlineText(true, SensorStatus::unavailable, {stoppingFan(3000)}, {safariRow}, std::nullopt),
              HeadlineText("Safari is heating your Mac the most", "42% of recent heat, about 3.2 W. " + cantRead));
    // Even at 95 degrees the title does not say warm while the sensors can't be read. With no
    // culprit, the sensor notice is the whole subtitle.
    EXPECT_EQ(HeadlineText(true, SensorStatus::unavailable, {}, {}, 95),
              HeadlineText("Nothing is working hard", cantRead));
}

TEST(HeadlineText, AvailableFansAboveIdleByShare) {
    struct Case {
        FanReading fan;
        double share;
        std::string title;
    };
    // From 20% on, the app is named in the title. The share is rounded to whole percent first:
    // 0.196 becomes 20 and names Safari, 0.194 becomes 19 and does not. Below that, the wording
    // depends on the fan: one that stops when cool is "running", one that idles has "sped up".
    const Case cases[] = {
        {stoppingFan(2345), 0.19, "Your fans are running"},
        {idlingFan(2345), 0.19, "Your fans have sped up"},
        {stoppingFan(2345), 0.2, "Safari is spinning up your fans"},
        {idlingFan(2345), 0.2, "Safari is spinning up your fans"},
        // The title follows the percentage that the detail shows.
        {stoppingFan(2345), 0.196, "Safari is spinning up your fans"},
        {stoppingFan(2345), 0.194, "Your fans are running"},
    };
    for (const auto& c : cases) {
        const auto culprit = app("com.apple.Safari", "Safari", 3.2, c.share);
        const HeadlineText headline(true, SensorStatus::available, {c.fan}, {culprit}, std::nullopt);
        EXPECT_EQ(headline.title, c.title);
        EXPECT_EQ(headline.subtitle,
                  std::to_string(roundedInt(c.share * 100)) + "% of recent heat, about 3.2 W. Fans at 2,345 RPM.");
    }
    EXPECT_EQ(HeadlineText(true, SensorStatus::available, {stoppingFan(2345)}, {}, std::nullopt),
              HeadlineText("Your fans are running", "Fans at 2,345 RPM. Nothing is working hard."));
}

TEST(HeadlineText, AvailableFansQuiet) {
    struct Case {
        std::vector<FanReading> fans;
        std::vector<AppHeat> apps;
        std::optional<double> temperature;
        HeadlineText expected;
    };
    // An empty fan list reads as fans off. At 1,300 RPM the idling fan is below its limit of 1580,
    // so Safari is said to warm the Mac and not to spin up the fans, although its share is 42%.
    const Case cases[] = {
        {{}, {}, std::nullopt, {"Fans are off. Your Mac is cool and quiet", "Fans off. Nothing is working hard."}},
        {{stoppingFan(0)}, {}, 60, {"Fans are off. Your Mac is warm", "Fans off. Nothing is working hard."}},
        {{idlingFan(0)}, {}, std::nullopt,
         {"Fans are off. Your Mac is cool and quiet", "Fans off. Nothing is working hard."}},
        {{idlingFan(1300)}, {safariRow}, std::nullopt,
         {"Fans at idle speed. Safari is warming your Mac", "42% of recent heat, about 3.2 W. Fans at 1,300 RPM."}},
        // The speed is the highest of all fans.
        {{idlingFan(1250), idlingFan(1390.4)}, {}, 59,
         {"Fans at idle speed. Your Mac is cool and quiet", "Fans at 1,390 RPM. Nothing is working hard."}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeadlineText(true, SensorStatus::available, c.fans, c.apps, c.temperature), c.expected)
            << c.expected.title;
}

TEST(HeadlineText, SpeedsUseTheGivenGrouping) {
    const HeadlineText headline(true, SensorStatus::available, {stoppingFan(12345)}, {}, std::nullopt, {".", 3});
    EXPECT_EQ(headline.subtitle, "Fans at 12.345 RPM. Nothing is working hard.");
}

TEST(MenuBarState, SymbolTitleAndLabel) {
    struct Case {
        std::vector<FanReading> fans;
        bool showsSpeed;
        MenuBarState expected;
    };
    // Idle or stopped fans get no title even when the speed is wanted. The short form is chosen
    // before rounding: 999.6 is below 1000 and gives "1000", not "1.0k", while 2345 gives "2.3k".
    // The fastest fan counts, and 0.5 RPM is still off.
    const Case cases[] = {
        {{idlingFan(1500)}, true, {"", "fan", "Calvane, fans idle at 1,500 RPM"}},
        {{stoppingFan(2345)}, true, {"2.3k", "fan.fill", "Calvane, fans at 2,345 RPM"}},
        {{stoppingFan(2345)}, false, {"", "fan.fill", "Calvane, fans at 2,345 RPM"}},
        {{stoppingFan(999.6)}, true, {"1000", "fan.fill", "Calvane, fans at 1,000 RPM"}},
        {{idlingFan(1300), stoppingFan(3000)}, true, {"3.0k", "fan.fill", "Calvane, fans at 3,000 RPM"}},
        {{stoppingFan(0), stoppingFan(0.5)}, true, {"", "fan", "Calvane, fans off"}},
        {{}, true, {"", "fan", "Calvane"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuBarState(c.fans, c.showsSpeed), c.expected) << c.expected.accessibilityLabel;
    EXPECT_EQ(MenuBarState({stoppingFan(2345)}, true, {" ", 3}).accessibilityLabel, "Calvane, fans at 2 345 RPM");
    EXPECT_EQ(MenuBarState::initial(), MenuBarState("", "fan", "Calvane"));
}

TEST(PowerMetric, PrefersTheMacsTotal) {
    // From the rows below, 12.4 W loses its decimal but 3.25 W keeps one. CPU power stands in only
    // when the total is absent: an infinite total still wins over a valid CPU value and is shown
    // as a dash.
    EXPECT_EQ(PowerMetric(PowerReading{12.4, 3.2, std::nullopt, std::nullopt, std::nullopt}),
              PowerMetric("Mac Power", "12 W"));
    EXPECT_EQ(PowerMetric(PowerReading{std::nullopt, 3.25, 1.0, std::nullopt, std::nullopt}),
              PowerMetric("CPU Power", "3.2 W"));
    EXPECT_EQ(PowerMetric(PowerReading{}), PowerMetric("Mac Power", std::nullopt));
    EXPECT_EQ(PowerMetric(PowerReading{std::numeric_limits<double>::infinity(), 2, {}, {}, {}}),
              PowerMetric("Mac Power", "\u2013 W"));
}
