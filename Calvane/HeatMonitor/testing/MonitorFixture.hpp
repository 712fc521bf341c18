// For widget tests: the GUI application (offscreen, a 1440 x 900 screen) and a heat monitor
// that is never started, with in-memory settings, whose changes reach views through the main
// queue.
#pragma once

#include <memory>
#include <optional>

#include <QApplication>

#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/HeatMonitor/CalvaneSettings.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Platform/Dispatch/Qt/QtMainQueue.hpp"

namespace calvane::test {

struct MonitorFixture {
    QApplication& app = guiApplication();
    std::unique_ptr<dispatch::Dispatch> dispatch = dispatch::makeQtDispatch();
    CalvaneSettings settings{nullptr};
    HeatMonitor monitor{settings, std::nullopt, HeatMonitorServices{dispatch.get()}};
};

}  // namespace calvane::test
