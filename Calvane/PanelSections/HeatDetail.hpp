// The expanded part of a heat row: the system group's explanation, up to six processes
// (kept by pid and updated in place) and the actions: quit or force-quit an application,
// or open the system monitor for system and command-line sources.
#pragma once

#include <map>

#include <QWidget>

#include "CalvaneCore/HeatSource.hpp"

class QLabel;
class QVBoxLayout;
class QHBoxLayout;
class QAbstractButton;
class QToolButton;

namespace calvane {

class ElidedLabel;

class HeatDetail : public QWidget {
    Q_OBJECT

public:
    explicit HeatDetail(const AppHeat& app, QWidget* parent = nullptr);

    void setApp(const AppHeat& app);
    int processRowCount() const { return static_cast<int>(processRows_.size()); }
    bool showsEstimateNote() const;
    QLabel* explanation() const { return explanation_; }
    // The name of the i-th process row as shown; empty when there is no such row.
    QString processName(std::size_t i) const;
    // Its label, for tests of its width.
    QWidget* processNameLabel(std::size_t i) const;
    // The buttons and the "More" menu of the action row, as shown.
    QAbstractButton* quitButton() const { return quit_; }
    QAbstractButton* activityMonitorButton() const { return monitor_; }
    QToolButton* moreButton() const { return more_; }

private:
    struct ProcessRow {
        QWidget* widget;
        ElidedLabel* name;
        QLabel* cpu;
        QLabel* gpu;
        QLabel* watts;
    };
    ProcessRow makeProcessRow();

    AppHeat app_;
    QLabel* explanation_;
    QVBoxLayout* processes_;
    std::map<int32_t, ProcessRow> processRows_;
    QAbstractButton* quit_;
    QAbstractButton* monitor_;
    QToolButton* more_;
    QLabel* estimated_;
};

}  // namespace calvane
