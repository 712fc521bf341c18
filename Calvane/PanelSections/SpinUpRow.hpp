// One recorded spin-up: its peak speed coloured by level, how long it lasted, when it
// happened (or "Now" while it goes on) and the apps that caused it as chips.
#pragma once

#include <utility>
#include <vector>

#include <QWidget>

#include "CalvaneCore/Date.hpp"
#include "CalvaneCore/FanEvent.hpp"

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace calvane {

class CardBackground;
class FlowLayout;
class Pill;

class SpinUpRow : public QWidget {
    Q_OBJECT

public:
    SpinUpRow(const FanEvent& event, Date now, QWidget* parent = nullptr);

    void setEvent(const FanEvent& event, Date now);
    bool isHighlighted() const;
    QString peakText() const;
    QString durationText() const;
    // The relative start time, empty while ongoing.
    QString whenText() const;
    bool showsNow() const;
    QString causeText() const;
    int chipCount() const;
    QColor symbolColor() const { return symbolColor_; }

private:
    CardBackground* card_;
    QLabel* symbol_;
    QLabel* peak_;
    QLabel* duration_;
    QLabel* when_;
    Pill* now_;
    QLabel* working_;
    QWidget* chips_;
    FlowLayout* flow_;
    std::vector<std::pair<HeatSource, QString>> chipTexts_;  // what the chips show: app and share
    QColor symbolColor_;
};

}  // namespace calvane
