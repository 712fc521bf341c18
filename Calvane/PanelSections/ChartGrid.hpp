// The chart's grid: thin horizontal lines that stay where they are while the plots over them
// move at every sample. Qt draws a thin antialiased line pixel by pixel, each pixel a blend of
// its own, which cost more per sample than the plots' fills; so each line is painted once
// into an image of its own and copied at each paint (PaintedOnce: the same pixels).
#pragma once

#include <cstddef>
#include <vector>

#include <QPen>

#include "Calvane/Controls/PaintedOnce.hpp"

class QPainter;

namespace calvane {

class ChartGrid {
public:
    // Lines from x 0 to `right` at each of `ys`, as QPainter::drawLine draws them with `pen`.
    void draw(QPainter& painter, const std::vector<double>& ys, double right, const QPen& pen);
    // How many line images were painted since the grid was made.
    std::size_t linesPainted() const { return linesPainted_; }

private:
    std::vector<PaintedOnce> lines_;
    std::size_t linesPainted_ = 0;
};

// The lines as QPainter draws them, straight onto the painter's device.
void drawGridLines(QPainter& painter, const std::vector<double>& ys, double right, const QPen& pen);

}  // namespace calvane
