// The last minutes of heat and fan speed: the heat of the four hottest apps as stacked
// areas, the fastest fan as an orange band with a line above its resting speed, axis
// labels on the right and a legend of the app colours. Painted from its inputs alone.
#pragma once

#include <vector>

#include <QWidget>

#include "CalvaneCore/HeatSource.hpp"
#include "CalvaneCore/History.hpp"

namespace calvane {

class HistoryChart : public QWidget {
    Q_OBJECT

public:
    explicit HistoryChart(QWidget* parent = nullptr);

    void setInputs(std::vector<History::Point> history, std::vector<AppHeat> apps, double idleRPM);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Blue, purple, teal and pink.
    static const std::vector<QColor>& chartPalette();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<History::Point> history_;
    std::vector<AppHeat> apps_;
    double idleRPM_ = 0;
};

}  // namespace calvane
