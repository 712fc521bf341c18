// The application's presence in the tray: the status item showing the monitor's menu-bar
// state, the popover with the panel that a click toggles, and the menu of a right click.
// It tells the monitor when the panel opens and closes. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QSystemTrayIcon>

#include "CalvaneCore/StatusTexts.hpp"
#include "Platform/Log/Log.hpp"

class QMenu;

namespace calvane {

class FanControl;
class HeatMonitor;
class Panel;
class PopoverWindow;
class ThemeWatcher;

class StatusBarController : public QObject {
    Q_OBJECT

public:
    // `monitor` must outlive the controller; `fanControl` (may be none) is only handed to
    // the panel.
    StatusBarController(HeatMonitor& monitor, FanControl* fanControl, std::function<void()> openSettings,
                        QObject* parent = nullptr);
    ~StatusBarController() override;

    // Shows the state on the status item; the icon is drawn again only when its symbol or
    // title changed.
    void apply(const MenuBarState& state);
    // Opens the popover under the status item; nothing when it is already shown.
    void showPanel();
    void closePanel();
    // A left click on the status item.
    void clicked();
    // The menu's settings item.
    void settingsChosen();

    QSystemTrayIcon& statusItem() { return *statusItem_; }
    QMenu& menu() const { return *menu_; }
    // Made on first use.
    PopoverWindow& popover();
    Panel& panel();
    bool isPanelShown() const;
    const MenuBarState& shownState() const { return shown_; }

private:
    void activated(QSystemTrayIcon::ActivationReason reason);
    // Draws the shown state's icon in the current theme and hands it to the tray.
    void redrawIcon();

    HeatMonitor& monitor_;
    std::function<void()> openSettings_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    std::unique_ptr<QMenu> menu_;
    FanControl* fanControl_;
    std::unique_ptr<PopoverWindow> popover_;  // none until first needed
    Panel* panel_ = nullptr;                  // owned by the popover
    ThemeWatcher* theme_;
    MenuBarState shown_ = MenuBarState::initial();
    bool hasIcon_ = false;  // an icon has been handed to the tray
    Logger logger_{"app.calvane", "statusitem"};
};

}  // namespace calvane
