/*
 * Builds a heat monitor together with the Qt dispatcher and settings it runs on, and hands all
 * three back in one owning object.
 */
#include "Calvane/DeveloperModes/SystemMonitor.hpp"

#include "Calvane/HeatMonitor/LocaleGrouping.hpp"
#include "Calvane/HeatMonitor/SystemSamplerReaders.hpp"
#include "Platform/Dispatch/Qt/QtMainQueue.hpp"

namespace calvane {

SystemMonitor makeSystemMonitor() {
    SystemMonitor system;
    system.dispatch = dispatch::makeQtDispatch();
    system.settings = std::make_unique<CalvaneSettings>(nullptr);
    HeatMonitorServices services;
    // Only a plain pointer is passed here; system keeps ownership, so the dispatcher must exist
    // before the monitor.
    services.dispatch = system.dispatch.get();
    services.makeReaders = [] { return makeSystemSamplerReaders(); };
    services.grouping = localeDigitGrouping();
    system.monitor = std::make_unique<HeatMonitor>(*system.settings, std::nullopt, std::move(services));
    return system;
}

}  // namespace calvane
