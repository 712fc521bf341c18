// `--check-ui-refresh`: proves, without a status item, a visible window or sensors, that the
// panel and the menu-bar state follow the monitor's measurements. Hand-made measurements go
// straight into never-started monitors; what the panels show is read back by text
// recognition and what the menu bar would show through the monitor's callback. A stress
// loop of refreshes then checks that the panel keeps up and memory does not keep growing.
// Main thread of a running QApplication; prints PASS/FAIL lines and a summary.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>

#include "Calvane/DeveloperModes/DemoMonitors.hpp"
#include "Calvane/DeveloperModes/TextRecognition/RecognizedText.hpp"

namespace calvane {

class PanelRenderer;

// What the check works with; tests replace the recogniser, the footprint or the clock.
struct UIRefreshEnvironment {
    std::function<RecognizedText(PanelRenderer&)> read;  // empty: the renderer's own recognition
    std::function<std::optional<double>()> footprint;    // MB; empty: the process's own
    DemoClock now = systemNow;                           // read once, at the start
    std::ostream* out = nullptr;                         // none: standard output
};

// Runs the scenario and the stress loop of `iterations` refreshes (at least one), prints the
// summary and answers the exit status: 0 when every check passed, else 1.
int checkUIRefresh(int64_t iterations, const UIRefreshEnvironment& environment = {});

}  // namespace calvane
