// The General tab: launch at login, the menu-bar speed, the spin-up sensitivity,
// notifications and clearing the recorded spin-ups. Every choice is written through at
// once; the login toggle only ever shows the status read back from the system.
#pragma once

#include <optional>

#include <QWidget>

#include "Calvane/SettingsView/SettingsServices.hpp"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace calvane {

class HeatMonitor;

class GeneralSettings : public QWidget {
    Q_OBJECT

public:
    GeneralSettings(HeatMonitor& monitor, SettingsServices services, QWidget* parent = nullptr);

    void setLaunchAtLogin(bool on);
    void refreshLoginItem();
    void checkNotificationPermission();

    bool launchAtLogin() const { return launchAtLogin_; }
    bool loginItemNeedsApproval() const { return needsApproval_; }
    const std::optional<QString>& message() const { return message_; }

    QCheckBox* loginToggle() const { return login_; }
    QLabel* dragHint() const { return dragHint_; }
    QWidget* approvalRow() const { return approvalRow_; }
    QCheckBox* speedToggle() const { return speed_; }
    QComboBox* sensitivityPicker() const { return sensitivity_; }
    QCheckBox* notifyToggle() const { return notify_; }
    QPushButton* clearButton() const { return clear_; }
    QLabel* messageLabel() const { return messageLabel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setMessage(std::optional<QString> message);
    void notificationsToggled(bool on);

    HeatMonitor& monitor_;
    SettingsServices services_;
    bool launchAtLogin_ = false;
    bool needsApproval_ = false;
    std::optional<QString> message_;

    QCheckBox* login_;
    QLabel* dragHint_;
    QWidget* approvalRow_;
    QCheckBox* speed_;
    QComboBox* sensitivity_;
    QCheckBox* notify_;
    QPushButton* clear_;
    QLabel* messageLabel_;
};

}  // namespace calvane
