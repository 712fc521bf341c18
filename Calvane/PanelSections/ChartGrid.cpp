/*
 * Draws horizontal grid lines from images kept between paints. Each entry of lines_ serves the
 * height at the same position in ys, so its image stays usable as long as that height, the right
 * end and the pen stay the same. A height or right end that isn't finite can't give pixel bounds
 * and goes straight to drawGridLines.
 */
#include "Calvane/PanelSections/ChartGrid.hpp"

#include <cmath>

#include <QPainter>

namespace calvane {

namespace {
// Room around a line in its image: its half width, its square caps and the antialiased pixels
// beside them.
constexpr int margin = 3;
}  // namespace

void drawGridLines(QPainter& painter, const std::vector<double>& ys, double right, const QPen& pen) {
    painter.save();
    painter.setPen(pen);
    for (double y : ys) painter.drawLine(QPointF(0, y), QPointF(right, y));
    painter.restore();
}

void ChartGrid::draw(QPainter& painter, const std::vector<double>& ys, double right, const QPen& pen) {
    if (!std::isfinite(right)) return drawGridLines(painter, ys, right, pen);
    lines_.resize(ys.size());
    for (std::size_t i = 0; i < ys.size(); ++i) {
        const double y = ys[i];
        if (!std::isfinite(y)) {
            drawGridLines(painter, {y}, right, pen);
            continue;
        }
        // With y 10.5 and right 200 this is x -3, y 7, 207 wide and 8 high, covering rows 7 to 14.
        const QRect bounds(-margin, static_cast<int>(std::floor(y)) - margin, static_cast<int>(std::ceil(right)) + 2 * margin + 1,
                           2 * margin + 2);
        const PaintedOnce::Key key{y, right, static_cast<double>(pen.color().rgba()), pen.widthF(),
                                   static_cast<double>(pen.capStyle())};
        const std::size_t before = lines_[i].imagesMade();
        lines_[i].draw(painter, bounds, key, [&](QPainter& p) { drawGridLines(p, {y}, right, pen); });
        linesPainted_ += lines_[i].imagesMade() - before;
    }
}

}  // namespace calvane
