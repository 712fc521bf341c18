// Where the history charts put everything, in the chart's own pixels: the stacked heat
// areas, the fan band and line, the axis labels and grid lines, and the legend's keys.
// Worked out once per sample (and again when the width changes), so painting only paints.
#pragma once

#include <vector>

#include <QPolygonF>
#include <QRectF>
#include <QString>

#include "Calvane/PanelSections/ChartMath.hpp"
#include "CalvaneCore/Formatters.hpp"

namespace calvane::chart {

// The parts' sizes in points.
inline constexpr double topPadding = 2, heatHeight = 64, fanHeight = 34, gap = 6, legendHeight = 14, axisWidth = 46;
inline constexpr double legendPoints = 9.5, axisPoints = 8.5;

struct AxisLabel {
    QString text;
    QRectF rect;    // the label's frame, text aligned leading and centred vertically
    double points;  // the font size, shrunk (to 0.7 at most) to fit the frame's width
    friend bool operator==(const AxisLabel&, const AxisLabel&) = default;
};

struct LegendKey {
    QRectF dot;
    int colour;     // index into the chart palette
    QRectF labelRect;
    QString label;  // as drawn: the series label, shortened with an ellipsis where room is short
    friend bool operator==(const LegendKey&, const LegendKey&) = default;
};

// The plots' points in pixels: one x per history point, the top of each series' area and the
// fan line's height there.
struct PlotPoints {
    std::vector<double> xs;
    std::vector<std::vector<double>> heatTops;  // one per series, the lowest first
    double heatBaseY = 0;                       // the lowest series' area starts here
    std::vector<double> fanYs;                  // empty without history
    friend bool operator==(const PlotPoints&, const PlotPoints&) = default;
};

struct ChartGeometry {
    double plotRight = 0;                  // the plots end here; the axis labels follow
    std::vector<double> gridLines;         // heights of the heat chart's grid lines
    double fanTopY = 0, fanBottomY = 0;    // the fan chart's band runs between these
    PlotPoints plots;
    std::vector<AxisLabel> axisLabels;     // the heat axis's, then the fan axis's
    std::vector<LegendKey> legend;         // the series shown in the legend, in order
    QRectF fanKey;                         // the legend's orange capsule
    QRectF fanKeyLabelRect;                // and its "Fan"
};

ChartGeometry chartGeometry(const ChartData& data, double width, const DigitGrouping& grouping);

// The outlines the plots are filled and stroked along, over the points first to last, into
// `outline`: a series' area from its top back along the top of the one below (the base for
// the lowest), the fan band from the line down to the band's bottom, and the fan line.
void heatArea(const ChartGeometry& g, std::size_t series, std::size_t first, std::size_t last, QPolygonF& outline);
void fanBand(const ChartGeometry& g, std::size_t first, std::size_t last, QPolygonF& outline);
void fanLine(const ChartGeometry& g, std::size_t first, std::size_t last, QPolygonF& outline);

// The points whose outlines draw the pixels between `left` and `right` as the outlines over
// all points do: those from the last one more than `reach` before `left` to the first one
// more than `reach` after `right`. An outline cut there differs from the whole one only
// beyond `reach` of the stretch, so a fill or a stroke no wider than `reach` on each side,
// clipped to the stretch, paints the same pixels. Needs at least one point, in order of x.
struct PointRange {
    std::size_t first = 0, last = 0;
};
PointRange pointsAround(const std::vector<double>& xs, double left, double right, double reach);

}  // namespace calvane::chart
