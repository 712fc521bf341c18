// The whole content of the status item's popover and of the offscreen renders: a header
// with the product name and a settings menu over the panel's sections in one column 384
// wide. The column takes the height of its content up to panelHeightLimit(); only a taller
// column scrolls, with a slim scroll bar laid over it.
//
// The sections are slots filled by their owners with setSection(), in this order: the
// headline, the fans card, the fan-control card (only when the panel has fan control),
// the heat list and the recorded spin-ups. An empty slot takes no room.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

class QMenu;
class QScrollArea;
class QScrollBar;
class QToolButton;
class QVBoxLayout;

namespace calvane {

class HeatMonitor;
class FanControl;

enum class PanelSection { headline, fansCard, fanControlCard, heatList, spinUpList };

class Panel : public QWidget {
    Q_OBJECT

public:
    // Only `monitor` is required; it must outlive the panel. The settings item runs
    // `onOpenSettings` (by default nothing).
    explicit Panel(HeatMonitor& monitor, std::optional<std::string> expandedKey = std::nullopt,
                   std::function<void()> onOpenSettings = {}, FanControl* fanControl = nullptr,
                   bool overflows = false, QWidget* parent = nullptr);

    HeatMonitor& monitor() const { return monitor_; }
    FanControl* fanControl() const { return fanControl_; }
    const std::optional<std::string>& expandedKey() const { return expandedKey_; }
    void setExpandedKey(std::optional<std::string> key);
    bool overflows() const { return overflows_; }
    // Asks whoever shows the panel to put it away (the popover closes), as before an alert
    // opens from it; the panel keeps its state (the expanded row) for its next showing.
    void requestDismiss() { emit dismissRequested(); }
    // The panel that holds `widget`, if any.
    static Panel* enclosing(QWidget* widget);

    // Puts `widget` (owned by the panel from then on) into its slot, replacing what was
    // there. The fan-control slot takes a widget only when the panel has fan control.
    void setSection(PanelSection section, QWidget* widget);
    QWidget* section(PanelSection section) const;

    // The column as laid out 384 wide, and the height it would take.
    QWidget* column() const { return column_; }
    double columnHeight() const;
    QMenu* settingsMenu() const { return menu_; }

    QSize sizeHint() const override;
    // Measures the column again now (it is also measured whenever its layout changes).
    void measure();

signals:
    void expandedKeyChanged();
    void dismissRequested();
    void overflowsChanged(bool overflows);

protected:
    bool event(QEvent* event) override;
    // Tab and Shift-Tab move through the panel's controls in the order the panel shows them,
    // top to bottom and left to right, whenever each was made.
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* makeHeader();
    void placeOverlayScrollBar();
    void styleOverlayScrollBar();
    // Watches the window the panel is painted in, to settle its layouts before each paint.
    void watchWindow();
    static void settleLayouts();
    // The controls that Tab reaches, in the panel's order.
    std::vector<QWidget*> focusOrder() const;

    HeatMonitor& monitor_;
    std::optional<std::string> expandedKey_;
    std::function<void()> onOpenSettings_;
    FanControl* fanControl_;
    bool overflows_;
    double limit_ = 0;

    QScrollArea* scrollArea_;
    QScrollBar* overlayBar_;
    QWidget* column_;
    QVBoxLayout* columnLayout_;
    QMenu* menu_ = nullptr;
    std::array<QWidget*, 5> sections_{};
    QPointer<QWidget> watchedWindow_;
};

}  // namespace calvane
