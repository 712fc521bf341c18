/*
 * Turns a column height and a screen height into the size of the panel by plain arithmetic; only
 * the overload without arguments reads application state.
 */
#include "Calvane/Panel/PanelSizing.hpp"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QScreen>

namespace calvane {

double panelHeightLimit(std::optional<double> visibleScreenHeight) {
    return visibleScreenHeight ? *visibleScreenHeight - 60 : 740;
}

double panelHeightLimit() {
    const QScreen* screen = qGuiApp ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen) return panelHeightLimit(std::nullopt);
    return panelHeightLimit(double(screen->availableGeometry().height()));
}

bool columnOverflows(double columnHeight, double limit) { return columnHeight > limit; }

// Rounding up keeps a fractional column whole, 300.2 becoming 301, and a screen under 60 high
// gives height 0, not a negative one.
QSize panelPreferredSize(double columnHeight, double limit) {
    const double height = std::max(0.0, std::min(columnHeight, limit));
    return QSize(static_cast<int>(panelWidth), static_cast<int>(std::ceil(height)));
}

}  // namespace calvane
