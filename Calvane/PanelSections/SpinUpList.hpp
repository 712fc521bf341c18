// The "Fan Spin-Ups" section: how many spin-ups are recorded and the five newest, rows
// kept by event id and updated in place; an explanation while none is recorded.
#pragma once

#include <map>
#include <vector>

#include <QWidget>

#include "CalvaneCore/UUID.hpp"

class QLabel;
class QVBoxLayout;

namespace calvane {

class CardBackground;
class HeatMonitor;
class SectionHeader;
class SpinUpRow;

class SpinUpList : public QWidget {
    Q_OBJECT

public:
    explicit SpinUpList(HeatMonitor& monitor, QWidget* parent = nullptr);

    void refresh();
    SectionHeader* header() const { return header_; }
    bool showsEmptyCard() const;
    std::vector<SpinUpRow*> rows() const;

private:
    HeatMonitor& monitor_;
    SectionHeader* header_;
    CardBackground* emptyCard_;
    QVBoxLayout* rowsLayout_;
    std::map<std::string, SpinUpRow*> rows_;
};

}  // namespace calvane
