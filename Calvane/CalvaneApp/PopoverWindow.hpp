// The popover: a frameless window holding the panel under the status item. It is a tool
// window rather than a Qt popup, because assistive technologies can read a tool window's
// contents and not a popup's; it behaves like a popover all the same: it closes on Escape,
// when it loses activation (a click outside it, or another window of the application, such
// as the settings, coming forward) and through close().
#pragma once

#include <chrono>

#include <QPoint>
#include <QRect>
#include <QWidget>

class QWindow;

namespace calvane {

// Where a popover of `size` goes: centred under the icon, or above it when the icon sits in
// the lower half of the screen; at the pointer when the icon's geometry is unknown (empty);
// always inside `available`.
QPoint popoverPosition(QSize size, QRect icon, QPoint pointer, QRect available);

class PopoverWindow : public QWidget {
    Q_OBJECT

public:
    // Takes ownership of `content`.
    explicit PopoverWindow(QWidget* content, QWidget* parent = nullptr);

    QWidget* content() const { return content_; }
    bool isShown() const { return isVisible(); }
    // Shows it at the place popoverPosition gives and makes it the active window.
    void showRelativeTo(QRect icon, QPoint pointer);
    // Whether it closed by losing activation within the last `window` (the press that
    // closed it may still be on its way to the status item).
    bool closedByOutsideClickWithin(std::chrono::milliseconds window) const;

signals:
    void willShow();
    void didClose();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Whether `window` is the popover's own or one it opened (a menu of the panel).
    bool isOwnWindow(const QWindow* window) const;

    QWidget* content_;
    bool wasActive_ = false;
    std::chrono::steady_clock::time_point outsideClose_{};
};

}  // namespace calvane
