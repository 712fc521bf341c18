// A monitor that samples this machine as the menu-bar application does, for the modes that
// watch the real monitor (`--dump`, `--soak`): the system's readers, the locale's digit
// grouping, settings held in memory only and no spin-up log. Not started yet.
#pragma once

#include <memory>

#include "Calvane/HeatMonitor/CalvaneSettings.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Platform/Dispatch/Dispatch.hpp"

namespace calvane {

// Destroyed monitor first, then its settings and its dispatcher.
struct SystemMonitor {
    std::unique_ptr<dispatch::Dispatch> dispatch;
    std::unique_ptr<CalvaneSettings> settings;
    std::unique_ptr<HeatMonitor> monitor;
};

// Main thread of a running Qt application.
SystemMonitor makeSystemMonitor();

}  // namespace calvane
