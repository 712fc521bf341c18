/*
 * Samples this machine for a given time, then prints what was gathered. runDump starts the monitor
 * and arms one timer, whose callback is finish(). That copies the monitor's latest figures into a
 * DumpFigures, adds sensor keys and reports, and prints the lines made from it. The timer's
 * callback shares ownership of the DumpRun, so the monitor outlives the wait.
 */
#include "Calvane/DeveloperModes/RunDump.hpp"

#include <climits>
#include <cmath>
#include <iostream>
#include <memory>

#include <QTimer>

#include "Calvane/DeveloperModes/DurationLimit.hpp"
#include "Calvane/DeveloperModes/MeasurementDump.hpp"
#include "Calvane/DeveloperModes/SecondsUnit.hpp"
#include "Calvane/DeveloperModes/SystemMonitor.hpp"
#include "Calvane/HeatMonitor/EnergyReporter.hpp"
#include "Calvane/HeatMonitor/GPUFigures.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Calvane/HeatMonitor/SMC.hpp"
#include "CalvaneCore/SMCSensorReader.hpp"
#include "Platform/Dispatch/ContinuousClock.hpp"
#include "Platform/Dispatch/Qt/ContinuousTimer.hpp"
#include "Platform/Kernel/HostFacts.hpp"

namespace calvane {
namespace {

using dispatch::continuousSeconds;
using dispatch::fireOnContinuousClock;

// Everything the mode keeps alive until the process ends.
struct DumpRun {
    SystemMonitor system = makeSystemMonitor();
    double start = 0;  // on the continuous clock
};

// The sensor keys, read by a reader of its own: which keys the temperatures and power come from.
void addKeys(DumpFigures& figures) {
    // Without an SMC the key fields keep their defaults and the dump goes on.
    const std::shared_ptr<SMCKeySource> smc = SMC::open();
    if (!smc) return;
    SMCSensorReader reader(smc, isIntelMac() ? HardwarePlatform::intel : HardwarePlatform::appleSilicon,
                           hostFanRest());
    reader.temperatures();
    const auto keys = reader.temperatureKeys();
    figures.cpuTemperatureKeys = keys.cpu;
    figures.gpuTemperatureKeys = keys.gpu;
    figures.powerKeys = reader.powerKeys();
}

void finish(const std::shared_ptr<DumpRun>& run, const std::function<void(int)>& done) {
    // Taken first, so the time spent on reading keys and building reports is not counted as
    // sampling time.
    const double elapsed = continuousSeconds() - run->start;
    const HeatMonitor& m = *run->system.monitor;
    DumpFigures figures;
    figures.systemSummary = systemSummary();
    figures.elapsedSeconds = elapsed;
    figures.locale = userLocaleName();
    figures.samples = m.history().size();
    figures.fans = m.fans();
    figures.temperatures = m.temperatures();
    addKeys(figures);
    figures.power = m.power();
    figures.gpuUtilization = m.gpuUtilization();
    figures.apps = m.apps();
    figures.gpuReport = gpuReport();
    figures.energyChannelReport = energyChannelReport();
    for (const auto& line : dumpLines(figures)) std::cout << line << "\n";
    // Flushed before `done`, which may end the process.
    std::cout.flush();
    done(dumpStatus(figures));
}

}  // namespace

void runDump(double seconds, std::function<void(int)> done) {
    if (const auto refusal = durationRefusal("Dump", seconds)) {
        std::cout << *refusal << std::endl;
        // On a refusal `done` runs before runDump returns, and no monitor is made.
        done(1);
        return;
    }
    auto run = std::make_shared<DumpRun>();
    // Set before start(), so sampling begins with the panel already counted as open.
    run->system.monitor->setPanelVisible(true);
    run->start = continuousSeconds();
    run->system.monitor->start();
    // A false answer means that no timer was armed, so the plain timer below cannot make finish()
    // run twice.
    if (seconds > 0 && fireOnContinuousClock(run->start, seconds, [run, done] { finish(run, done); }))
        return;
    // No wait, or no timer on the continuous clock: a plain timer on the uptime clock.
    const double milliseconds = seconds > 0 ? std::min(std::ceil(seconds * 1000), double(INT_MAX)) : 0;
    // Rounding up keeps a wait of 0.0004 s at 1 ms instead of 0. The cap at INT_MAX matters
    // because 1e9 s is 1e12 ms, which does not fit the int. With a wait of 0, finish() still runs
    // from the event loop and not inside this call.
    QTimer::singleShot(static_cast<int>(milliseconds), Qt::PreciseTimer, [run, done] { finish(run, done); });
}

}  // namespace calvane
