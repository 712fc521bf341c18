/*
 * Counts the change signals of a bare monitor, made with no log file and empty services, to show
 * that its setters emit nothing for a value equal to the current one.
 */
#include <gtest/gtest.h>

#include "Calvane/HeatMonitor/HeatMonitor.hpp"

namespace calvane {
namespace {

TEST(HeatMonitorSetters, PowerGPUAndMeasuredSignalOnlyOnAChange) {
    CalvaneSettings settings(nullptr);
    HeatMonitor monitor(settings, std::nullopt, {});
    int power = 0, gpu = 0, measured = 0;
    QObject::connect(&monitor, &HeatMonitor::powerChanged, [&] { ++power; });
    QObject::connect(&monitor, &HeatMonitor::gpuUtilizationChanged, [&] { ++gpu; });
    QObject::connect(&monitor, &HeatMonitor::hasMeasuredChanged, [&](bool) { ++measured; });

    // The first reading differs from the initial state and signals; the second holds equal watts,
    // so the count stays at 1.
    monitor.setPower({12.0});
    monitor.setPower({12.0});
    monitor.setGpuUtilization(std::nullopt);  // already absent
    monitor.setGpuUtilization(10);
    monitor.setGpuUtilization(10);
    monitor.setHasMeasured(false);  // already false
    monitor.setHasMeasured(true);
    monitor.setHasMeasured(true);

    EXPECT_EQ(power, 1);
    EXPECT_EQ(gpu, 1);
    EXPECT_EQ(measured, 1);
    EXPECT_EQ(monitor.power().systemWatts, 12.0);
    EXPECT_EQ(monitor.gpuUtilization(), 10);
    EXPECT_TRUE(monitor.hasMeasured());
}

}  // namespace
}  // namespace calvane
