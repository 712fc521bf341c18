/*
 * Pins the figures of the three demo monitors: a busy Mac, an Intel Mac and a quiet desktop. Each
 * is built with a clock that returns fixedNow, so history and spin-up times can be compared
 * exactly as offsets from it. The last test builds the busy one twice to show that nothing but the
 * spin-up ids varies between runs.
 */
#include "Calvane/DeveloperModes/DemoMonitors.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace calvane {
namespace {

const Date fixedNow{800'000'000};

// The counter is captured by reference and must outlive the returned clock.
DemoClock clockCountingReads(int& reads) {
    return [&reads] {
        ++reads;
        return fixedNow;
    };
}

TEST(DemoMonitors, BusyMacHoldsTheFixedPicture) {
    int reads = 0;
    const auto demo = demoMonitor(clockCountingReads(reads));
    const HeatMonitor& m = *demo.monitor;
    // One reading serves the whole picture, so its times cannot drift apart while it is being
    // built.
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(m.isStarted());
    EXPECT_FALSE(m.isPanelVisible());
    EXPECT_EQ(m.sensors(), SensorStatus::available);
    EXPECT_TRUE(m.hasMeasured());
    // The monitor refers to the settings the demo holds rather than to a copy, so the two have to
    // be kept together.
    EXPECT_EQ(&m.settings(), demo.settings.get());
    EXPECT_EQ(m.settings().defaults(), nullptr);
    EXPECT_FALSE(m.eventsURL());

    ASSERT_EQ(m.fans().size(), 2u);
    EXPECT_EQ(m.fans()[1].rpm, 3867);
    EXPECT_EQ(m.temperatures().gpu, 61.2);
    EXPECT_EQ(m.power().gpuWatts, 6.4);
    EXPECT_FALSE(m.power().aneWatts);
    EXPECT_EQ(m.gpuUtilization(), 34);
    ASSERT_EQ(m.apps().size(), 5u);
    EXPECT_EQ(m.apps()[0].processes.size(), 3u);
    EXPECT_EQ(m.apps()[1].processes[1].name, "Google Chrome Helper (GPU)");
    EXPECT_TRUE(m.apps()[2].processes.empty());

    const auto& history = m.history();
    ASSERT_EQ(history.size(), 150u);
    EXPECT_EQ(history.back().time, fixedNow);
    // 150 points have 149 gaps, and 596 / 149 makes them 4 seconds each.
    EXPECT_EQ(history.front().time, fixedNow.addingTimeInterval(-596));
    for (std::size_t i = 0; i < history.size(); ++i) {
        EXPECT_EQ(history[i].appHeat.size(), 4u);
        // The first 60 points have the fans off; the other 90 must rise strictly. Point 60 follows
        // a zero, so it is compared with 1350 instead, which makes the fans start above that speed
        // rather than creep up from nothing.
        if (i < 60)
            EXPECT_EQ(history[i].fanRPM, 0) << i;
        else
            EXPECT_GT(history[i].fanRPM, i == 60 ? 1350 : history[i - 1].fanRPM) << i;
    }
    EXPECT_NEAR(history.back().fanRPM, 3739, 0.5);
    EXPECT_NEAR(*history.back().cpuTemperature, 77.9, 0.05);
    EXPECT_NEAR(*history.back().systemWatts, 47.9, 0.05);

    ASSERT_EQ(m.events().size(), 2u);
    EXPECT_TRUE(m.events()[0].isOngoing());
    EXPECT_EQ(m.events()[0].start, fixedNow.addingTimeInterval(-230));
    EXPECT_EQ(m.events()[1].end, fixedNow.addingTimeInterval(-6900));
    EXPECT_EQ(m.events()[1].culprits[0].source, m.apps()[1].source);
}

TEST(DemoMonitors, IntelMacHasNoGPUFiguresAndNoMeasuredProcess) {
    const auto demo = demoIntelMonitor([] { return fixedNow; });
    const HeatMonitor& m = *demo.monitor;
    ASSERT_EQ(m.fans().size(), 1u);
    EXPECT_TRUE(m.fans()[0].idlesAtMinimum);
    EXPECT_FALSE(m.temperatures().gpu);
    EXPECT_FALSE(m.power().gpuWatts);
    EXPECT_FALSE(m.gpuUtilization());
    EXPECT_EQ(m.power().cpuWatts, 38.2);
    ASSERT_EQ(m.apps().size(), 5u);
    EXPECT_EQ(m.apps()[0].processes[0].watts, 11.8);
    // Every process must be marked as not measured, even though the figures, such as the 11.8 W
    // above, are there.
    for (const auto& a : m.apps())
        for (const auto& p : a.processes) EXPECT_FALSE(p.isMeasured) << p.name;
    EXPECT_EQ(m.history().size(), 150u);
    EXPECT_EQ(m.events().size(), 2u);
}

TEST(DemoMonitors, DesktopMacIsQuiet) {
    const auto demo = demoDesktopMonitor([] { return fixedNow; });
    const HeatMonitor& m = *demo.monitor;
    ASSERT_EQ(m.fans().size(), 1u);
    EXPECT_EQ(m.fans()[0].restingRPM, 1315);
    ASSERT_EQ(m.apps().size(), 4u);
    EXPECT_EQ(m.apps()[0].source.key, "com.google.Chrome");
    EXPECT_NEAR(m.apps()[0].heat, 0.71, 1e-9);
    EXPECT_NEAR(m.apps()[0].share, 0.587, 0.001);
    EXPECT_NEAR(m.apps()[0].processes[0].watts, 0.42, 1e-9);
    // The shares of the four listed apps must make up the whole, with nothing left over for apps
    // that are not shown.
    const double shares = std::accumulate(m.apps().begin(), m.apps().end(), 0.0,
                                          [](double sum, const AppHeat& a) { return sum + a.share; });
    EXPECT_NEAR(shares, 1, 1e-12);
    for (const auto& a : m.apps()) {
        EXPECT_NE(a.source.key, "com.apple.dt.Xcode");
        for (const auto& p : a.processes) EXPECT_TRUE(p.isMeasured);
    }
    ASSERT_EQ(m.history().size(), 150u);
    EXPECT_EQ(m.history().back().time, fixedNow);
    for (const auto& point : m.history()) {
        EXPECT_EQ(point.appHeat.size(), 4u);
        // The level stays at 0 although the fan turns: its resting speed of 1315, give or take 4,
        // counts as no effort.
        EXPECT_EQ(point.fanLevel, 0);
        EXPECT_NEAR(point.fanRPM, 1315, 4);
    }
    ASSERT_EQ(m.events().size(), 1u);
    EXPECT_FALSE(m.events()[0].isOngoing());
    EXPECT_EQ(m.events()[0].peakRPM, 2640);
    EXPECT_EQ(m.events()[0].peakLevel, 0.55);
    EXPECT_EQ(m.events()[0].start, fixedNow.addingTimeInterval(-7400));
    EXPECT_TRUE(m.hasMeasured());
}

// Both clocks return the same moment, so any difference beyond the ids would come from the
// building itself.
TEST(DemoMonitors, TwoMonitorsDifferOnlyInTheirSpinUpIds) {
    const auto first = demoMonitor([] { return fixedNow; });
    const auto second = demoMonitor([] { return fixedNow; });
    ASSERT_EQ(first.monitor->events().size(), second.monitor->events().size());
    for (std::size_t i = 0; i < first.monitor->events().size(); ++i) {
        FanEvent a = first.monitor->events()[i];
        const FanEvent& b = second.monitor->events()[i];
        EXPECT_NE(a.id, b.id);
        // Giving the copy the other event's id lets the comparison below cover all the remaining
        // fields at once.
        a.id = b.id;
        EXPECT_EQ(a, b);
    }
    // Points carry no ids, so the two histories must match exactly, without any tolerance.
    EXPECT_EQ(first.monitor->history(), second.monitor->history());
}

}  // namespace
}  // namespace calvane
