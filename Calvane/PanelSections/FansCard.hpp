// The fans section: the thermal note, a note when the sensors are missing, one row per fan
// with a gauge and its speed, four metrics and, with enough history, the charts. Fan rows
// are kept by fan index and updated in place.
#pragma once

#include <array>
#include <map>

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace calvane {

class FanGauge;
class HeatMonitor;
class HistoryChart;
class Metric;
class SectionHeader;

class FansCard : public QWidget {
    Q_OBJECT

public:
    explicit FansCard(HeatMonitor& monitor, QWidget* parent = nullptr);

    // Everything at once; a change of one property refreshes only the parts that show it.
    void refresh();

    SectionHeader* header() const { return header_; }
    QLabel* sensorNote() const { return note_; }
    int fanRowCount() const { return static_cast<int>(rows_.size()); }
    // The speed text of the fan with this index, empty when there is no such row.
    QString speedText(int index) const;
    const std::array<Metric*, 4>& metrics() const { return metrics_; }
    HistoryChart* chart() const { return chart_; }

private:
    struct FanRow {
        QWidget* widget;
        QLabel* name;
        FanGauge* gauge;
        QLabel* speed;
    };
    FanRow makeRow();
    void refreshThermalNote();
    void refreshThermalNoteOncePerTurn();
    void refreshSensorNote();
    void refreshFans();
    void refreshMetrics();
    // The chart follows history, apps and fans; while the monitor publishes a sample, their
    // changes are drawn once, when it has published them all.
    void refreshChart();
    void drawChart();

    HeatMonitor& monitor_;
    SectionHeader* header_;
    QWidget* noteRow_;
    QLabel* noteSymbol_;
    QLabel* note_;
    QVBoxLayout* rowsLayout_;
    std::map<int, FanRow> rows_;
    std::array<Metric*, 4> metrics_{};
    HistoryChart* chart_;
    bool thermalNoteIsCurrent_ = false;  // read in this turn of the main loop
    bool chartPending_ = false;          // a change during the monitor's publish, drawn after it
};

}  // namespace calvane
