/*
 * Draws the fan-control views from a model filled with fixed values and saves the picture as a
 * PNG. A state name is turned into a set of forced values, these are written into a FanControl
 * model that has only a dispatch service, and either the settings section or the demonstration
 * panel is built on that model. The palette is set first and the model filled before a view is
 * made, so the view starts out with the right colours and values. The main loop is then turned in
 * short passes before the window is drawn.
 */
#include "Calvane/DeveloperModes/FanControlSnapshot.hpp"

#include <iostream>

#include <QApplication>
#include <QGridLayout>
#include <QWidget>

#include "Calvane/DeveloperModes/DemoMonitors.hpp"
#include "Calvane/DeveloperModes/PanelModes.hpp"
#include "Calvane/DeveloperModes/PanelRenderer.hpp"
#include "Calvane/DeveloperModes/WidgetSnapshot.hpp"
#include "Calvane/FanControlViews/FanControlSettings.hpp"
#include "Platform/Dispatch/Qt/QtMainQueue.hpp"

namespace calvane {
namespace {

constexpr int settingsWidth = 500;
constexpr int settingsHeight = 400;
constexpr int passes = 5;
constexpr double passWait = 0.15;

// A frameless top-level window, filled with the palette's window colour, that is shown
// (`showOffscreen`, so layout behaves as in use) but never reaches a screen.
std::unique_ptr<QWidget> offscreenWindow() {
    auto window = std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint);
    window->setAutoFillBackground(true);
    return window;
}

// The window as PNG data at the screen's pixel ratio.
std::optional<QByteArray> snapshotPNG(QWidget& window) {
    const auto image = renderAtScale(window, window.devicePixelRatioF());
    if (!image) return std::nullopt;
    return encodePNG(*image);
}

// Five passes of 0.15 s turn the main loop for about 0.75 s, which lets posted events and timers
// run before the drawing. `size` is filled in even when no PNG comes back.
std::optional<QByteArray> renderSettings(FanControl& model, QSize& size) {
    auto window = offscreenWindow();
    // The window owns the grid, and adding the settings view to the grid makes the window its
    // parent, so neither raw pointer is deleted here.
    auto* grid = new QGridLayout(window.get());
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new FanControlSettings(model), 0, 0, Qt::AlignCenter);
    window->setFixedSize(settingsWidth, settingsHeight);
    showOffscreen(*window);
    for (int pass = 0; pass < passes; ++pass) {
        window->ensurePolished();
        if (window->layout()) window->layout()->activate();
        runMainLoopFor(passWait);
    }
    // This is the window's logical size, not the image's pixels: it stays 500 × 400 whatever the
    // pixel ratio.
    size = window->size();
    return snapshotPNG(*window);
}

// `demo` is declared before `renderer` and so is destroyed after it, as the renderer needs its
// monitor for as long as it lives.
std::optional<QByteArray> renderPanel(FanControl& model, QSize& size) {
    const DemoMonitor demo = demoMonitor();
    PanelRenderer renderer(*demo.monitor, std::nullopt, &model);
    for (int pass = 0; pass < passes; ++pass) {
        // The first layout brings the preferred size up to date, the second spreads the content
        // over the new window size. Turning the loop may change that size again, hence the
        // repeats.
        renderer.layout();
        renderer.window().resize(renderer.fittingSize());
        renderer.layout();
        runMainLoopFor(passWait);
    }
    size = renderer.window().size();
    return snapshotPNG(renderer.window());
}

}  // namespace

FanControlStatus sampleFanControlStatus() {
    FanControlStatus status;
    status.protocolVersion = 1;
    status.support = FanControlSupport::supported;
    status.mode = FanControlMode::automatic;
    status.session = 0;
    status.fans = {{0, 1350, 5349, 2400, std::nullopt}, {1, 1350, 5777, 2600, std::nullopt}};
    status.dieTemperature = 62;
    status.thermalLimit = 95;
    return status;
}

ForcedFanControl forcedFanControl(const std::string& state, Date now) {
    const FanSpeeds sampleCustom{{0, 2400}, {1, 2650}};
    ForcedFanControl forced{FanControl::Setup::ready, FanControlMode::automatic, sampleFanControlStatus(),
                            std::nullopt, {}, false};
    if (state == "setup") {
        forced.setup = FanControl::Setup::notInstalled;
        // Without a usable daemon there is no status to show, so the sample is dropped here and in
        // the approval state.
        forced.status.reset();
    } else if (state == "approval") {
        forced.setup = FanControl::Setup::needsApproval;
        forced.status.reset();
    } else if (state == "full") {
        // Only the forced mode changes; the status beside it still reports automatic, here and in
        // the custom state.
        forced.mode = FanControlMode::fullSpeed;
    } else if (state == "custom") {
        forced.mode = FanControlMode::makeCustom(sampleCustom);
        forced.customRPM = sampleCustom;
    } else if (state == "reverted") {
        // The 96 degrees lie just above the sample status's thermal limit of 95, which fits a
        // thermal revert. The mode stays automatic.
        forced.message = FanControlRevert{RevertReason::thermal, now, 96.0}.explanation();
    } else if (state == "settings") {
        forced.settingsView = true;
    }
    return forced;
}

void applyForcedFanControl(FanControl& model, const ForcedFanControl& forced) {
    model.setSetup(forced.setup);
    model.setMode(forced.mode);
    model.setStatus(forced.status);
    model.setMessage(forced.message);
    // In the other modes the model's own custom speeds are left untouched rather than overwritten
    // with an empty set.
    if (forced.mode.value == FanControlMode::custom) model.setCustomRPM(forced.customRPM);
}

int snapshotFanControl(const std::string& path, bool dark, const std::string& state) {
    QApplication::setPalette(appearancePalette(dark));
    const auto dispatch = dispatch::makeQtDispatch();
    FanControlServices services;
    // The services hold a plain pointer, so `dispatch` must outlive `model`; declaring it first
    // ensures that.
    services.dispatch = dispatch.get();  // no defaults, no daemon service, no connection
    FanControl model(std::move(services));
    const auto forced = forcedFanControl(state, systemNow());
    applyForcedFanControl(model, forced);
    QSize size;
    const auto png = forced.settingsView ? renderSettings(model, size) : renderPanel(model, size);
    if (!png) return 1;
    // Like any other failure, a failed write is silent; only a refusal says why.
    const auto result = saveSnapshot(path, *png, size);
    if (result.written || result.refused) std::cout << result.line << std::endl;
    return result.written ? 0 : 1;
}

}  // namespace calvane
