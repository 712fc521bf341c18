#include "Calvane/CalvaneApp/StatusBarController.hpp"

#include <QCursor>
#include <QMenu>
#include <QPointer>

#include "Calvane/CalvaneApp/PopoverWindow.hpp"
#include "Calvane/CalvaneApp/StatusIcon.hpp"
#include "Calvane/Controls/Theme.hpp"
#include "Calvane/FanControlViews/FanControlCard.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Calvane/PanelSections/PanelSections.hpp"
#include "Calvane/Panel/ApplicationTermination.hpp"
#include "Calvane/Panel/Panel.hpp"

namespace calvane {
namespace {

// A click on the status item that comes this soon after the popover closed by losing
// activation is the click that closed it.
constexpr std::chrono::milliseconds closingClick{400};

}  // namespace

StatusBarController::StatusBarController(HeatMonitor& monitor, FanControl* fanControl,
                                         std::function<void()> openSettings, QObject* parent)
    : QObject(parent),
      monitor_(monitor),
      openSettings_(std::move(openSettings)),
      statusItem_(std::make_unique<QSystemTrayIcon>()),
      menu_(std::make_unique<QMenu>()),
      fanControl_(fanControl),
      theme_(new ThemeWatcher(this)) {
    QPointer<StatusBarController> weak(this);
    menu_->addAction(QStringLiteral("Settings\u2026"), this, &StatusBarController::settingsChosen);
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Quit Calvane"), this, [] { terminateApplication(); });
    // The menu replaces the panel while it is open.
    connect(menu_.get(), &QMenu::aboutToShow, this, &StatusBarController::closePanel);
    statusItem_->setContextMenu(menu_.get());
    connect(statusItem_.get(), &QSystemTrayIcon::activated, this, &StatusBarController::activated);
    connect(theme_, &ThemeWatcher::themeChanged, this, &StatusBarController::redrawIcon);

    apply(MenuBarState::initial());
    monitor_.setOnMenuBarChange([weak](const MenuBarState& state) {
        if (weak) weak->apply(state);
    });
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        logger_.log("No system tray is running; the status item appears once one starts.");
    statusItem_->show();
}

StatusBarController::~StatusBarController() { monitor_.setOnMenuBarChange({}); }

// The panel and its popover are made when first shown (or asked for), not at launch: a
// closed panel costs no memory for views nobody sees.
PopoverWindow& StatusBarController::popover() {
    if (popover_) return *popover_;
    QPointer<StatusBarController> weak(this);
    panel_ = new Panel(monitor_, std::nullopt, [weak] {
        if (!weak) return;
        weak->closePanel();
        if (weak->openSettings_) weak->openSettings_();
    }, fanControl_);
    installPanelSections(*panel_);
    if (fanControl_) panel_->setSection(PanelSection::fanControlCard, new FanControlCard(*fanControl_, monitor_));
    popover_ = std::make_unique<PopoverWindow>(panel_);
    // An alert from the panel comes to the front on its own: the popover closes first.
    connect(panel_, &Panel::dismissRequested, this, &StatusBarController::closePanel);
    connect(popover_.get(), &PopoverWindow::willShow, this, [this] { monitor_.setPanelVisible(true); });
    connect(popover_.get(), &PopoverWindow::didClose, this, [this] { monitor_.setPanelVisible(false); });
    return *popover_;
}

Panel& StatusBarController::panel() {
    popover();
    return *panel_;
}

bool StatusBarController::isPanelShown() const { return popover_ && popover_->isShown(); }

void StatusBarController::apply(const MenuBarState& state) {
    // The picture shows only the symbol and the title: a new speed in the label alone (the
    // speed hidden from the title) is no reason to draw the icon and send it to the tray.
    const bool pictureChanged = !hasIcon_ || state.symbol != shown_.symbol || state.title != shown_.title;
    const bool labelChanged = !hasIcon_ || state.accessibilityLabel != shown_.accessibilityLabel;
    shown_ = state;
    if (pictureChanged) redrawIcon();
    if (labelChanged) statusItem_->setToolTip(QString::fromStdString(state.accessibilityLabel));
}

void StatusBarController::redrawIcon() {
    statusItem_->setIcon(statusIcon(shown_, Theme::current()));
    hasIcon_ = true;
}

void StatusBarController::activated(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
        case QSystemTrayIcon::MiddleClick:
            clicked();
            break;
        case QSystemTrayIcon::Context:  // the menu opens by itself and closes the panel
        case QSystemTrayIcon::DoubleClick:  // its first click already toggled the panel
        case QSystemTrayIcon::Unknown:
            break;
    }
}

void StatusBarController::clicked() {
    if (isPanelShown()) {
        closePanel();
        return;
    }
    if (popover_ && popover_->closedByOutsideClickWithin(closingClick)) return;
    showPanel();
}

void StatusBarController::showPanel() {
    if (isPanelShown()) return;
    popover().showRelativeTo(statusItem_->geometry(), QCursor::pos());
}

void StatusBarController::closePanel() {
    if (isPanelShown()) popover_->close();
}

void StatusBarController::settingsChosen() {
    if (openSettings_) openSettings_();
}

}  // namespace calvane
