/*
 * Draws a level as a horizontal bar with an optional target tick. The constructor and setValues
 * only store the two values; paintEvent derives colours and widths from them anew each time, so a
 * resize or a changed theme needs no extra bookkeeping. Painting goes track, fill, tick, and that
 * order keeps the tick visible on top of the fill.
 */
#include "Calvane/Controls/FanGauge.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "Calvane/Controls/ControlGeometry.hpp"
#include "Calvane/Controls/Painting.hpp"

namespace calvane {

using namespace controls;

FanGauge::FanGauge(double level, std::optional<double> target, QWidget* parent)
    : QWidget(parent), level_(level), target_(target) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(gaugeHeight));
}

QSize FanGauge::sizeHint() const { return QSize(100, int(gaugeHeight)); }

void FanGauge::setValues(double level, std::optional<double> target) {
    // Unchanged values return early, so frequent calls with the same sample cost no repaint.
    if (level == level_ && target == target_) return;
    level_ = level;
    target_ = target;
    update();
}

void FanGauge::paintEvent(QPaintEvent*) {
    const Theme theme = Theme::current();
    const double width = this->width();
    // With a height of 10 and a bar of 6 this is 2, which lets the tick stand out 2 pixels above
    // and below the bar.
    const double barTop = (height() - gaugeBarHeight) / 2;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillCapsule(painter, QRectF(0, barTop, width, gaugeBarHeight), theme.color(NamedColor::primary, gaugeTrackOpacity));
    const double fill = gaugeFillWidth(level_, width);
    if (fill > 0) {
        const QRectF bar(0, barTop, fill, gaugeBarHeight);
        // The gradient spans the fill and not the track, so even a short fill ends in the full
        // colour of its level.
        QLinearGradient gradient(bar.topLeft(), bar.topRight());
        gradient.setColorAt(0, theme.color(NamedColor::green));
        gradient.setColorAt(1, theme.color(gaugeLevelColor(level_)));
        QPainterPath path;
        path.addRoundedRect(bar, gaugeBarHeight / 2, gaugeBarHeight / 2);
        painter.fillPath(path, gradient);
    }
    if (const auto tick = gaugeTickOffset(target_, width))
        fillCapsule(painter, QRectF(*tick, (height() - gaugeHeight) / 2, 2, gaugeHeight),
                    theme.color(NamedColor::primary, gaugeTickOpacity));
}

}  // namespace calvane
