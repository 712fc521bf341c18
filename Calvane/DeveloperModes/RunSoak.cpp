/*
 * Connects the soak loop to a real monitor and an offscreen panel. runSoak starts the monitor,
 * fills a SoakEnvironment with callbacks onto both, and hands it to runSoakTicks, which drives
 * them from then on.
 */
#include "Calvane/DeveloperModes/RunSoak.hpp"

#include <iostream>
#include <memory>

#include <QApplication>

#include "Calvane/DeveloperModes/DurationLimit.hpp"
#include "Calvane/DeveloperModes/PanelModes.hpp"
#include "Calvane/DeveloperModes/PanelRenderer.hpp"
#include "Calvane/DeveloperModes/SoakTest.hpp"
#include "Calvane/DeveloperModes/SystemMonitor.hpp"

namespace calvane {
namespace {

// What the soak keeps alive until the process ends: the panel goes before its monitor.
struct SoakRun {
    SystemMonitor system = makeSystemMonitor();
    // Must stay below `system`: members are built in order, and the renderer takes the monitor
    // when it is made.
    std::unique_ptr<PanelRenderer> renderer = std::make_unique<PanelRenderer>(*system.monitor);
};

}  // namespace

void runSoak(bool panelOpen, double duration, double reportEvery, std::function<void(int)> done) {
    if (const auto refusal = durationRefusal("Soak", duration)) {
        std::cout << *refusal << "\n";
        std::cout.flush();
        done(1);
        return;
    }
    QApplication::setPalette(appearancePalette(false));
    auto run = std::make_shared<SoakRun>();
    HeatMonitor& monitor = *run->system.monitor;
    monitor.setPanelVisible(panelOpen);
    monitor.start();

    SoakEnvironment env;
    useContinuousClock(env);
    // These callbacks hold plain references into `run`, so they are valid only while something
    // owns it.
    env.samples = [&monitor] { return monitor.history().size(); };
    env.redraw = [&renderer = *run->renderer] {
        renderer.settle();
        // The image goes within the tick, before the figures are taken.
        const auto image = renderer.render();
    };
    env.stop = [&monitor] { monitor.stop(); };
    env.out = &std::cout;
    // Capturing `run` here is what keeps the monitor and renderer alive after runSoak returns.
    runSoakTicks(std::move(env), {panelOpen, duration, reportEvery}, [run, done = std::move(done)](int status) {
        done(status);
    });
}

}  // namespace calvane
