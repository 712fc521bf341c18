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
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_Hover);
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

void IconButton::paintEvent(QPaintEvent*) {
    const Theme theme = Theme::current();
    const IconButtonLook look = iconButtonLook(active_, hovering_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedRect(painter, rect(), iconButtonCornerRadius, theme.color(look.fill, look.fillOpacity));
    const double side = iconButtonSymbolSize;
    drawSymbol(painter, systemImage_, QRectF((width() - side) / 2, (height() - side) / 2, side, side),
               theme.color(look.symbolInAccent ? NamedColor::accent : tint_));
}

}  // namespace calvane
