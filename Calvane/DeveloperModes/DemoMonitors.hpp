// Fixed demonstration monitors for rendering the panel without sampling: a busy Mac with
// two fans, a busy Intel Mac with one fan and no GPU figures, and a quiet desktop Mac whose
// one fan idles. The monitors are never started; their times are relative to one reading
// of the clock.
#pragma once

#include <functional>
#include <memory>

#include "Calvane/HeatMonitor/CalvaneSettings.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "CalvaneCore/Date.hpp"

namespace calvane {

// A monitor together with the in-memory settings it holds by reference; the monitor goes
// first when the owner is destroyed.
struct DemoMonitor {
    std::unique_ptr<CalvaneSettings> settings;
    std::unique_ptr<HeatMonitor> monitor;
};

using DemoClock = std::function<Date()>;

// The system's wall clock.
Date systemNow();

// Main thread only. `now` is read once.
DemoMonitor demoMonitor(const DemoClock& now = systemNow);
DemoMonitor demoIntelMonitor(const DemoClock& now = systemNow);
DemoMonitor demoDesktopMonitor(const DemoClock& now = systemNow);

}  // namespace calvane
