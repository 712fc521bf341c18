/*
 * Places and shows the panel's window, then follows activation to decide when it closes. Once the
 * window has been active, losing activation closes it, unless the focus went to a window of its
 * own. Only a loss to another program is time-stamped, which lets the owner recognise the click
 * that has just closed the panel.
 */
#include "Calvane/CalvaneApp/PopoverWindow.hpp"

#include <algorithm>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QWindow>
#include <QVBoxLayout>

namespace calvane {

// For a 300 x 400 popover, a 24 x 24 icon at (1400, 0) and an available area of 1440 x 876 from
// (0, 24), x starts as 1411 - 150 = 1261 and is clamped to 1140, while y is 24.
QPoint popoverPosition(QSize size, QRect icon, QPoint pointer, QRect available) {
    const QRect anchor = icon.isValid() && !icon.isEmpty() ? icon : QRect(pointer, QSize(1, 1));
    int x = anchor.center().x() - size.width() / 2;
    const bool above = anchor.center().y() > available.center().y();
    int y = above ? anchor.top() - size.height() : anchor.bottom() + 1;
    // QRect's right() is left + width - 1, hence the + 1. The inner max keeps the clamp's bounds
    // in order when the popover is wider than the area; it then starts at the left edge.
    x = std::clamp(x, available.left(), std::max(available.left(), available.right() + 1 - size.width()));
    y = std::clamp(y, available.top(), std::max(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

PopoverWindow::PopoverWindow(QWidget* content, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), content_(content) {
    setObjectName(QStringLiteral("popover"));
    setWindowTitle(QStringLiteral("Calvane"));
    setAccessibleName(QStringLiteral("Calvane"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);  // the window takes the panel's size
    layout->addWidget(content_);
}

void PopoverWindow::showRelativeTo(QRect icon, QPoint pointer) {
    if (isVisible()) return;
    emit willShow();
    // Comes after willShow, whose receivers may change the panel, and before size() is used for
    // the position.
    adjustSize();
    const QScreen* screen = QGuiApplication::screenAt(icon.isValid() ? icon.center() : pointer);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1 << 16, 1 << 16);
    move(popoverPosition(size(), icon, pointer, available));
    wasActive_ = false;
    show();
    raise();
    activateWindow();
}

bool PopoverWindow::closedByOutsideClickWithin(std::chrono::milliseconds window) const {
    // The default time point stands for no such close yet; without this test, a steady clock that
    // has just begun counting could make it look recent.
    return outsideClose_ != std::chrono::steady_clock::time_point{} &&
           std::chrono::steady_clock::now() - outsideClose_ < window;
}

void PopoverWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PopoverWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::ActivationChange) return;
    if (isActiveWindow()) {
        wasActive_ = true;
        return;
    }
    // Ignores changes before the first activation of this showing, and those arriving once the
    // window is hidden, which would otherwise be stamped as outside clicks.
    if (!wasActive_ || !isVisible()) return;
    const QWindow* focus = QGuiApplication::focusWindow();
    if (!focus) {
        // Activation went to another program: a click outside the panel.
        outsideClose_ = std::chrono::steady_clock::now();
        close();
    } else if (!isOwnWindow(focus)) {
        close();  // another window of the application, such as the settings, came forward
    }
}

bool PopoverWindow::isOwnWindow(const QWindow* window) const {
    // A menu of the panel's own keeps the panel open while it is up.
    if (window->type() == Qt::Popup) return true;
    // Follows the transient parents upwards, so a dialog opened from another dialog of the popover
    // still counts as its own.
    for (const QWindow* w = window; w; w = w->transientParent())
        if (w == windowHandle()) return true;
    return false;
}

void PopoverWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    emit didClose();
}

}  // namespace calvane
