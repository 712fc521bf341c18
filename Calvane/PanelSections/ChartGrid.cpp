#include "Calvane/PanelSections/ChartGrid.hpp"

#include <cmath>

#include <QPainter>

namespace calvane {

namespace {
// Room around a line in its strip: its half width, its square caps and the antialiased pixels
// beside them.
constexpr int margin = 3;

// Whether the painter maps the chart's pixels 1:1 onto whole device pixels.
bool mapsWholePixels(const QPainter& painter) {
    const QTransform t = painter.deviceTransform();
    return t.type() <= QTransform::TxTranslate && t.dx() == std::round(t.dx()) && t.dy() == std::round(t.dy());
}
}  // namespace

void drawGridLines(QPainter& painter, const std::vector<double>& ys, double right, const QPen& pen) {
    painter.save();
    painter.setPen(pen);
    for (double y : ys) painter.drawLine(QPointF(0, y), QPointF(right, y));
    painter.restore();
}

void ChartGrid::draw(QPainter& painter, const std::vector<double>& ys, double right, const QPen& pen) {
    const bool plain = painter.compositionMode() == QPainter::CompositionMode_SourceOver && painter.opacity() == 1 &&
                       painter.testRenderHint(QPainter::Antialiasing);
    if (!plain || !mapsWholePixels(painter) || !std::isfinite(right)) return drawGridLines(painter, ys, right, pen);
    if (ys != ys_ || right != right_ || pen != pen_) {
        ys_ = ys;
        right_ = right;
        pen_ = pen;
        strips_.clear();
        for (double y : ys) {
            if (!std::isfinite(y)) continue;
            Strip strip;
            strip.at = QPoint(-margin, static_cast<int>(std::floor(y)) - margin);
            strip.image = QImage(static_cast<int>(std::ceil(right)) + 2 * margin + 1, 2 * margin + 2,
                                 QImage::Format_ARGB32_Premultiplied);
            strip.image.fill(Qt::transparent);
            QPainter p(&strip.image);
            p.setRenderHint(QPainter::Antialiasing);
            p.translate(-strip.at);
            drawGridLines(p, {y}, right, pen);
            strips_.push_back(std::move(strip));
        }
        ++stripsDrawn_;
    }
    for (const Strip& strip : strips_) painter.drawImage(strip.at, strip.image);
}

}  // namespace calvane
