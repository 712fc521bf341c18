/*
 * Pins the exact wording and thresholds of the functions that turn fan, GPU, temperature, thermal
 * and time values into panel texts and colours, with most inputs set just on either side of a
 * limit.
 */
#include <gtest/gtest.h>

#include "Calvane/PanelSections/SectionTexts.hpp"

using namespace calvane;

TEST(SectionTexts, GaugeTargetNeedsARangeATargetAndADistance) {
    FanReading fan;
    fan.minimumRPM = 1000;
    fan.maximumRPM = 5000;
    fan.rpm = 2000;
    fan.idlesAtMinimum = true;
    // With the fan at 2000 RPM, a target 151 away gives a mark and one 150 away does not; 1849
    // shows that the distance counts below the speed too.
    fan.targetRPM = 2151;
    EXPECT_TRUE(gaugeTarget(fan).has_value());
    EXPECT_EQ(*gaugeTarget(fan), fan.level(2151));
    fan.targetRPM = 2150;
    EXPECT_FALSE(gaugeTarget(fan));
    fan.targetRPM = 1849;
    EXPECT_TRUE(gaugeTarget(fan));
    // Zero means no target: it lies 400 RPM from the speed, far enough otherwise.
    fan.targetRPM = 0;
    fan.rpm = 400;
    EXPECT_FALSE(gaugeTarget(fan));
    fan.targetRPM = 4000;
    // Maximum equal to minimum leaves no range to place a mark in, however distant the target.
    fan.maximumRPM = 1000;
    EXPECT_FALSE(gaugeTarget(fan));
}

TEST(SectionTexts, FanSpeedGpuAndMetricTexts) {
    EXPECT_EQ(fanSpeedText(0.4), "Off");
    EXPECT_EQ(fanSpeedText(1), "1 RPM");
    EXPECT_EQ(fanSpeedText(2399.6), "2400 RPM");
    EXPECT_EQ(fanSpeedText(12345), "12345 RPM");
    // gpuText takes a fraction and drops what rounds below 1%, while busyText takes a figure
    // already in percent.
    EXPECT_EQ(gpuText(0.005), "GPU 1%");
    EXPECT_EQ(gpuText(0.0049), std::nullopt);
    EXPECT_EQ(gpuText(0.37), "GPU 37%");
    EXPECT_EQ(temperatureText(61.6), "62\u00B0");
    EXPECT_EQ(temperatureText(std::nullopt), std::nullopt);
    EXPECT_EQ(busyText(37.2), "37%");
}

TEST(SectionTexts, PeakColoursAndThermalNotes) {
    // Each quarter limit belongs to the hotter colour.
    EXPECT_EQ(peakColor(0.24), NamedColor::green);
    EXPECT_EQ(peakColor(0.25), NamedColor::yellow);
    EXPECT_EQ(peakColor(0.5), NamedColor::orange);
    EXPECT_EQ(peakColor(0.75), NamedColor::red);
    EXPECT_EQ(thermalNote(ThermalState::nominal), std::nullopt);
    EXPECT_EQ(thermalNote(ThermalState::fair), "Warm");
    EXPECT_EQ(thermalNote(ThermalState::serious), "Hot: macOS is slowing things down");
    EXPECT_EQ(thermalNote(ThermalState::critical), "Very hot");
}

TEST(SectionTexts, RelativeTimeInEnglish) {
    // Both times are passed in, so the expected texts do not depend on the clock.
    const Date now{1'000'000};
    const std::pair<double, std::string> cases[] = {
        {0, "now"}, {-0.5, "now"}, {-1, "1 second ago"}, {-5, "5 seconds ago"}, {-300, "5 minutes ago"},
        {300, "in 5 minutes"}, {-60, "1 minute ago"}, {-7200, "2 hours ago"}, {-86400, "yesterday"},
        {86400, "tomorrow"}, {-3 * 86400, "3 days ago"}, {-8 * 86400, "last week"}, {-15 * 86400, "2 weeks ago"},
        {-40 * 86400, "last month"}, {-100 * 86400, "3 months ago"}, {-400 * 86400, "last year"},
        {-800 * 86400, "2 years ago"},
    };
    // Units count whole: 15 days back is 2 weeks, 100 days 3 months. The streamed offset names the
    // failing case.
    for (const auto& [offset, text] : cases) EXPECT_EQ(relativeTimeText(now.addingTimeInterval(offset), now), text) << offset;
}
