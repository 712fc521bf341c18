#include "Calvane/PanelSections/RowMotion.hpp"

#include <cmath>
#include <numbers>

#include <QGuiApplication>

namespace calvane {

namespace {
std::optional<bool>& motionOverride() {
    static std::optional<bool> enabled;
    return enabled;
}

// A critically damped spring released from rest, with its response as the time unit:
// 1 - (1 + wt) e^(-wt), w = 2 pi.
double spring(double t) {
    const double wt = 2 * std::numbers::pi * t;
    return 1 - (1 + wt) * std::exp(-wt);
}

qreal easing(qreal progress) { return rowMotionProgress(progress); }
}  // namespace

double rowMotionProgress(double progress) {
    if (!(progress > 0)) return 0;
    if (progress >= 1) return 1;
    return spring(progress) / spring(1);
}

QEasingCurve rowMotionCurve() {
    QEasingCurve curve;
    curve.setCustomType(&easing);
    return curve;
}

bool rowMotionEnabled() {
    if (motionOverride()) return *motionOverride();
    return QGuiApplication::platformName() != QStringLiteral("offscreen");
}

void setRowMotionEnabled(std::optional<bool> enabled) { motionOverride() = enabled; }

}  // namespace calvane
