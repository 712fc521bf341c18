// The fan-control card of the panel: set-up, approval and retry while the helper is not
// ready; the mode picker, one speed slider per fan in custom mode and the note on when the
// fans go back to automatic once it is. A function of the model and the monitor: it is
// built again whenever what it shows changes, and every action is a call into the model.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "Calvane/FanControl/FanControl.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"

class QAbstractButton;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace calvane {

class CardBackground;
class SectionHeader;

// One fan's speed row: its name, a slider in whole RPM over the fan's range and the figure.
class FanSpeedSlider : public QWidget {
    Q_OBJECT

public:
    FanSpeedSlider(FanControl& control, FanControlStatus::Fan fan, int fanCount, QWidget* parent = nullptr);

    QSlider* slider() const { return slider_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* valueLabel() const { return value_; }
    // Shows the model's speed for the fan again.
    void refresh();

private:
    FanControl& control_;
    FanControlStatus::Fan fan_;
    QLabel* name_;
    QSlider* slider_;
    QLabel* value_;
    bool refreshing_ = false;
};

class FanControlCard : public QWidget {
    Q_OBJECT

public:
    FanControlCard(FanControl& control, HeatMonitor& monitor, QWidget* parent = nullptr);

    // Whether the card shows anything (hidden: it takes no room).
    bool isShown() const { return shown_; }
    SectionHeader* header() const { return header_; }
    CardBackground* background() const { return background_; }
    // The picker's buttons in the order Auto, Full Speed, Custom; empty when not shown.
    const std::vector<QPushButton*>& pickerButtons() const { return picker_; }
    const std::vector<FanSpeedSlider*>& rows() const { return rows_; }
    QLabel* note() const { return note_; }
    QLabel* messageLabel() const { return message_; }
    QAbstractButton* actionButton() const { return action_; }
    QLabel* explanation() const { return explanation_; }

protected:
    // A card made without a parent shows itself only once it has one.
    void changeEvent(QEvent* event) override;

private:
    // Shows or hides the card as `shown_` says; without a parent it stays as it is, since
    // showing it would open a window of its own.
    void applyVisibility();
    // What the card shows, as text: it is built again only when this changes, so a slider
    // being dragged is not replaced by every heartbeat's status.
    std::string describe() const;
    void update();
    void rebuild();
    void syncPicker();
    void panelVisibilityChanged(bool visible);

    FanControl& control_;
    HeatMonitor& monitor_;
    QVBoxLayout* layout_;
    bool shown_ = false;
    std::optional<std::string> built_;  // a key of what is built; none before the first build
    SectionHeader* header_ = nullptr;
    CardBackground* background_ = nullptr;
    std::vector<QPushButton*> picker_;
    std::vector<FanSpeedSlider*> rows_;
    QLabel* note_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* explanation_ = nullptr;
    QAbstractButton* action_ = nullptr;
    bool syncing_ = false;
};

}  // namespace calvane
