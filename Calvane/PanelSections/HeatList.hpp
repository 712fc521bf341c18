// The "Apps" section: the eight hottest sources, one row each kept by source key and
// updated in place; one row at a time expanded, through the panel's expanded key. While
// the list is empty it says whether it is still measuring.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace calvane {

class CardBackground;
class HeatMonitor;
class HeatRow;
class Panel;

class HeatList : public QWidget {
    Q_OBJECT

public:
    HeatList(HeatMonitor& monitor, Panel& panel, QWidget* parent = nullptr);

    void refresh();
    int rowCount() const { return static_cast<int>(rows_.size()); }
    HeatRow* row(const std::string& key) const;
    // The rows in the order shown.
    std::vector<HeatRow*> rows() const;
    QString emptyText() const;
    bool showsEmptyCard() const;

private:
    void refreshExpansion();
    void toggle(const std::string& key);

    HeatMonitor& monitor_;
    Panel& panel_;
    CardBackground* emptyCard_;
    QLabel* emptyText_;
    QVBoxLayout* rowsLayout_;
    QWidget* rowsBox_;  // holds the rows
    std::map<std::string, HeatRow*> rows_;
    // Hidden rows of sources that left, taken over by the next new ones: sources near the
    // bottom of the ranking come and go with the samples, and a new row costs far more
    // than filling one in.
    std::vector<HeatRow*> spare_;
};

}  // namespace calvane
