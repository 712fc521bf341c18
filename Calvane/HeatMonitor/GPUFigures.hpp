// The GPU figures of the graphics drivers in the IOKit registry: the busy percentage of
// every IOAccelerator and the GPU time its user clients have accumulated, per process;
// and the developer report of the drivers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Calvane/HeatMonitor/GPUUsage.hpp"
#include "Platform/IORegistry/IORegistry.hpp"

namespace calvane {

GPUUsage gpuUsage(const io::Registry& registry);
GPUUsage gpuUsage();

// The busy figure of a performance-statistics dictionary: "GPU Activity(%)", else
// "Device Utilization %", clamped to 0...100. A non-finite figure counts as none.
std::optional<double> gpuBusyPercent(CFTypeRef statistics);

// Adds the GPU time of the user clients below `entry` to `into`, looking at most three
// levels down and not below a client that carries GPU time. Sums saturate.
void addGPUTime(const io::Entry& below, std::map<int32_t, uint64_t>& into, int depth);

// One line per graphics driver.
std::vector<std::string> gpuReport(const io::Registry& registry);
std::vector<std::string> gpuReport();

}  // namespace calvane
