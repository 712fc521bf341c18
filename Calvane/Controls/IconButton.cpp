/*
 * Paints a symbol on a rounded square whose look follows from the active and hover flags. The
 * setters and the pointer events change a field and call update; paintEvent then reads all the
 * state at once, so nothing about the look is cached. Clicks and keyboard activation come from
 * QAbstractButton.
 */
#include "Calvane/Controls/IconButton.hpp"

#include <QPainter>

#include "Calvane/Controls/ControlGeometry.hpp"
#include "Calvane/Controls/Painting.hpp"
#include "Calvane/Controls/Symbols.hpp"

namespace calvane {

using namespace controls;

IconButton::IconButton(QString systemImage, NamedColor tint, bool isActive, const QString& help, QWidget* parent)
    : QAbstractButton(parent), systemImage_(std::move(systemImage)), tint_(tint), active_(isActive) {
    setToolTip(help);
    setAccessibleName(help);
    // Within the constructor this call reaches IconButton's own sizeHint, even if a subclass
    // overrides it.
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_Hover);
    // The button can be reached with the Tab key, but a click does not take the focus from another
    // widget.
    setFocusPolicy(Qt::TabFocus);
}

QSize IconButton::sizeHint() const { return QSize(int(iconButtonSide), int(iconButtonSide)); }

void IconButton::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    update();
}

void IconButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void IconButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// Also the write side of the rotation property, so a property animation can drive it; each step
// schedules a repaint.
void IconButton::setRotation(double degrees) {
    rotation_ = degrees;
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    const Theme theme = Theme::current();
    const IconButtonLook look = iconButtonLook(active_, hovering_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedRect(painter, rect(), iconButtonCornerRadius, theme.color(look.fill, look.fillOpacity));
    const double side = iconButtonSymbolSize;
    // Moves the origin to the centre, turns, and moves it back, so the symbol spins in place: at
    // side 22 the pivot is (11, 11) and the symbol covers 5 to 17. The background is already
    // painted and stays upright.
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(rotation_);
    painter.translate(-width() / 2.0, -height() / 2.0);
    drawSymbol(painter, systemImage_, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
               theme.color(look.symbolInAccent ? NamedColor::accent : tint_));
    if (showsFocusRing(*this)) {
        // Drops the rotation so that the focus ring lines up with the square and not with the
        // turned symbol.
        painter.resetTransform();
        drawFocusRing(painter, rect(), iconButtonCornerRadius, theme);
    }
}

}  // namespace calvane
