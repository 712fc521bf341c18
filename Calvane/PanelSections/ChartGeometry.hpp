// Where the history charts put everything, in the chart's own pixels: the stacked heat
// areas, the fan band and line, the axis labels and grid lines, and the legend's keys.
// Worked out once per sample (and again when the width changes), so painting only paints.
#pragma once

#include <vector>

#include <QPainterPath>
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

struct ChartGeometry {
    double plotRight = 0;                  // the plots end here; the axis labels follow
    std::vector<double> gridLines;         // heights of the heat chart's grid lines
    std::vector<QPainterPath> heatAreas;   // one per series, the lowest first
    double fanTopY = 0, fanBottomY = 0;    // the fan chart's band runs between these
    QPainterPath fanBand, fanLine;         // empty without history
    std::vector<AxisLabel> axisLabels;     // the heat axis's, then the fan axis's
    std::vector<LegendKey> legend;         // the series shown in the legend, in order
    QRectF fanKey;                         // the legend's orange capsule
    QRectF fanKeyLabelRect;                // and its "Fan"
};

ChartGeometry chartGeometry(const ChartData& data, double width, const DigitGrouping& grouping);

}  // namespace calvane::chart
