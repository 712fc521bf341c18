/*
 * Renders the demonstration panel off screen, either to save it as an image or to compare its
 * heights in three situations. Both modes set the application palette first, build a PanelRenderer
 * on a demonstration monitor, and alternate layout with turns of the main loop until the panel has
 * had time to settle. The snapshot mode resizes the window to the panel as it goes, while the
 * sizing check leaves the window alone and only reads the preferred height.
 */
#include "Calvane/DeveloperModes/PanelModes.hpp"

#include <iostream>

#include <QApplication>
#include <QStyle>
#include <QWidget>

#include "Calvane/DeveloperModes/DemoMonitors.hpp"
#include "Calvane/DeveloperModes/PanelRenderer.hpp"
#include "Calvane/DeveloperModes/SizingCheck.hpp"
#include "Calvane/DeveloperModes/WidgetSnapshot.hpp"
#include "Calvane/Panel/Panel.hpp"
#include "Calvane/Panel/PanelSizing.hpp"

namespace calvane {
namespace {

// The window background colours of the light and dark appearances.
const QColor lightWindow(236, 236, 236);
const QColor darkWindow(50, 50, 50);

// Resizes the window to the panel's preferred size, always.
void fit(PanelRenderer& renderer) {
    // The preferred size is read after a layout so that it reflects the current content; the
    // second layout then applies the new window size to the children.
    renderer.layout();
    renderer.window().resize(renderer.fittingSize());
    renderer.layout();
}

// Eight times: lay out, then turn the run loop for 0.05 s.
void settleForMeasurement(PanelRenderer& renderer) {
    // This turns the loop for about 0.4 s in all. The window keeps its size, as only the preferred
    // height is wanted.
    for (int pass = 0; pass < 8; ++pass) {
        renderer.layout();
        runMainLoopFor(0.05);
    }
}

double preferredHeight(PanelRenderer& renderer) {
    renderer.layout();
    return renderer.fittingSize().height();
}

}  // namespace

QPalette appearancePalette(bool dark) {
    // Starting from the style's standard palette leaves every role not set below at the style's
    // own colour.
    QPalette palette = QApplication::style() ? QApplication::style()->standardPalette() : QPalette();
    if (!dark) {
        // Without a group argument the colour applies to the active, inactive and disabled groups
        // alike.
        palette.setColor(QPalette::Window, lightWindow);
        return palette;
    }
    const QColor text(255, 255, 255);
    const QColor base(30, 30, 30);
    // The groups are set one by one because disabled text differs: `darker(200)` halves the
    // brightness, taking 255 to about 127.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, darkWindow);
        palette.setColor(group, QPalette::WindowText, group == QPalette::Disabled ? text.darker(200) : text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, darkWindow);
        palette.setColor(group, QPalette::Text, group == QPalette::Disabled ? text.darker(200) : text);
        palette.setColor(group, QPalette::Button, darkWindow);
        palette.setColor(group, QPalette::ButtonText, group == QPalette::Disabled ? text.darker(200) : text);
        palette.setColor(group, QPalette::ToolTipBase, darkWindow);
        palette.setColor(group, QPalette::ToolTipText, text);
        palette.setColor(group, QPalette::PlaceholderText, text.darker(160));
        // The bevel shades are derived from the window's grey of 50: about 75 and 62 for the
        // lighter two, 40 and 33 for the darker two.
        palette.setColor(group, QPalette::Light, darkWindow.lighter(150));
        palette.setColor(group, QPalette::Midlight, darkWindow.lighter(125));
        palette.setColor(group, QPalette::Mid, darkWindow.darker(125));
        palette.setColor(group, QPalette::Dark, darkWindow.darker(150));
        palette.setColor(group, QPalette::Shadow, Qt::black);
    }
    return palette;
}

bool writePanelSnapshot(const std::string& path, bool dark, const std::optional<std::string>& expandedKey, bool intel,
                        bool desktop) {
    QApplication::setPalette(appearancePalette(dark));
    // The monitor must outlive the renderer below, so it is held in a local declared before it.
    const DemoMonitor demo = intel ? demoIntelMonitor() : desktop ? demoDesktopMonitor() : demoMonitor();
    PanelRenderer renderer(*demo.monitor, expandedKey);
    fit(renderer);
    // With the wait after the loop, the main loop turns for about 0.75 s. Each fit picks up size
    // changes that the preceding wait brought about.
    for (int pass = 0; pass < 4; ++pass) {
        runMainLoopFor(0.15);
        fit(renderer);
    }
    runMainLoopFor(0.15);
    const auto result = writeWidgetSnapshot(renderer.window(), path);
    if (!result.line.empty()) std::cout << result.line << "\n";
    std::cout.flush();
    return result.written;
}

// Each measurement has its own scope, so one renderer is gone before the next is made. The order
// matters, since the second measurement cuts down the monitor that the first one uses.
int checkSizing() {
    QApplication::setPalette(appearancePalette(false));
    const DemoMonitor a = demoMonitor();
    double h5 = 0, h1 = 0, hx = 0;
    {
        PanelRenderer five(*a.monitor);
        settleForMeasurement(five);
        settleForMeasurement(five);
        h5 = preferredHeight(five);
    }
    {
        PanelRenderer one(*a.monitor);
        settleForMeasurement(one);
        // The list is shortened only after the panel has settled with all its apps, so the height
        // read below is that of a panel that had to shrink. `front` needs at least one app in the
        // list.
        a.monitor->setApps({a.monitor->apps().front()});
        settleForMeasurement(one);
        h1 = preferredHeight(one);
    }
    {
        // A fresh monitor is needed because `a` now holds a single app.
        const DemoMonitor b = demoMonitor();
        PanelRenderer expanded(*b.monitor, std::string("com.apple.dt.Xcode"));
        settleForMeasurement(expanded);
        settleForMeasurement(expanded);
        hx = preferredHeight(expanded);
    }
    const auto report = sizingVerdict(h5, h1, hx, panelHeightLimit());
    for (const auto& line : report.lines) std::cout << line << "\n";
    std::cout.flush();
    return report.status;
}

}  // namespace calvane
