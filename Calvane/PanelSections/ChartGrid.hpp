// The chart's grid: thin horizontal lines that stay where they are while the plots over them
// move at every sample. Qt draws a thin antialiased line pixel by pixel, each pixel a blend of
// its own, which cost more per sample than the plots' fills; so each line is drawn once into
// a strip of its own, as Qt draws it, and the strip is copied at each paint. A pixel the line
// covers is the pen's colour scaled by its coverage, blended over what lies under it; the
// strip holds exactly that scaled colour, and copying it blends it the same way. Strips are
// used where the painter maps the chart 1:1 onto whole device pixels; elsewhere (a
// fractional offset, a pixel ratio other than 1) the lines are drawn as before.
#pragma once

#include <cstddef>
#include <vector>

#include <QImage>
#include <QPen>
#include <QPoint>

class QPainter;

namespace calvane {

class ChartGrid {
public:
    // Lines from x 0 to `right` at each of `ys`, as QPainter::drawLine draws them with `pen`
    // (antialiased).
    void draw(QPainter& painter, const std::vector<double>& ys, double right, const QPen& pen);
    // How many times the strips were drawn since the grid was made.
    std::size_t stripsDrawn() const { return stripsDrawn_; }

private:
    struct Strip {
        QPoint at;  // its top left corner, in the chart's pixels
        QImage image;
    };
    std::vector<double> ys_;
    double right_ = -1;
    QPen pen_;
    std::vector<Strip> strips_;
    std::size_t stripsDrawn_ = 0;
};

// The lines as QPainter draws them, straight onto the painter's device.
void drawGridLines(QPainter& painter, const std::vector<double>& ys, double right, const QPen& pen);

}  // namespace calvane
