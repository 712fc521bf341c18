// The fan-control tab of the settings window: the helper's state in one row, the one action
// that fits it (set up, open Login Items, remove), the model's message, and what fan control
// does. Choosing a mode is the panel card's job.
#pragma once

#include <QWidget>

#include "Calvane/FanControl/FanControl.hpp"

class QLabel;
class QPushButton;

namespace calvane {

class FanControlSettings : public QWidget {
    Q_OBJECT

public:
    static const char* const aboutText;

    explicit FanControlSettings(FanControl& control, QWidget* parent = nullptr);

    bool isRemoving() const { return isRemoving_; }
    QLabel* helperStatus() const { return helperStatus_; }
    QPushButton* actionButton() const { return action_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* about() const { return about_; }

protected:
    // Each time the tab comes on screen the set-up is read again.
    void showEvent(QShowEvent* event) override;

private:
    void update();
    void act();

    FanControl& control_;
    bool isRemoving_ = false;
    QLabel* helperStatus_;
    QPushButton* action_;
    QLabel* message_;
    QLabel* about_;
};

}  // namespace calvane
