// The last minutes of heat and fan speed: the heat of the four hottest apps as stacked
// areas, the fastest fan as an orange band with a line above its resting speed, axis
// labels on the right and a legend of the app colours. What it draws is worked out when
// its inputs or its width change (ChartGeometry.hpp); painting only paints.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QPainter>
#include <QWidget>

#include "Calvane/Controls/Theme.hpp"
#include "Calvane/PanelSections/ChartGeometry.hpp"
#include "CalvaneCore/HeatSource.hpp"
#include "CalvaneCore/History.hpp"

namespace calvane {

class HistoryChart : public QWidget {
    Q_OBJECT

public:
    explicit HistoryChart(QWidget* parent = nullptr);

    // Inputs that draw the same picture as before change nothing. With `historyRevision` (the
    // monitor's), a history of the same revision as the last is taken as the same without
    // comparing or keeping it.
    void setInputs(const std::vector<History::Point>& history, const std::vector<AppHeat>& apps, double idleRPM,
                   std::optional<uint64_t> historyRevision = std::nullopt);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // What the chart draws at its present width.
    const chart::ChartGeometry& geometry() const { return geometry_; }

    // Blue, purple, teal and pink.
    static const std::vector<QColor>& chartPalette();

    // Paints the heat areas, the fan band and its line of `g` within `dirty`, in stretches of
    // `stretch` pixels, or whole for 0; the picture is the same.
    static constexpr int plotStretch = 48;
    // How far the fan line reaches beyond its points: its half width and its mitred joins,
    // with room.
    static constexpr double lineReach = 4;
    // A fill reaches no further than its points; the clip's edge may fall within a device
    // pixel of a stretch's edge at a fractional pixel ratio.
    static constexpr double fillReach = 1;
    static void paintPlots(QPainter& p, const chart::ChartGeometry& g, const QRect& dirty, const Theme& theme,
                           int stretch = plotStretch);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Works the geometry out again; answers whether only the plots moved (the axis labels and
    // the legend stay as they were).
    bool layOut();
    // What the plots (grid, areas, fan band and line) cover, with room for the line's joins.
    QRect plotRect() const;

    std::vector<History::Point> history_;  // the inputs of data_ (no history when known by its revision)
    std::optional<uint64_t> historyRevision_;
    std::vector<AppHeat> apps_;
    double idleRPM_ = 0;
    chart::ChartData data_;
    chart::ChartGeometry geometry_;
};

}  // namespace calvane
