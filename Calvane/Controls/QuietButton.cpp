/*
 * Sizes and paints a text button that can give up part of its label. sizeHint asks for the whole
 * label, minimumSizeHint for a shortened one, and shownText cuts the label to whatever width the
 * layout settles on between them. All three count quietButtonPadding on both sides, as the text
 * rectangle in paintEvent does, so the padding must stay the same in each.
 */
#include "Calvane/Controls/QuietButton.hpp"

#include <algorithm>
#include <cmath>

#include <QPainter>

#include "Calvane/Controls/ControlGeometry.hpp"
#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/Painting.hpp"

namespace calvane {

using namespace controls;

QuietButton::QuietButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(systemFont(quietButtonFontSize, FontWeight::medium));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    // Maximum lets a layout shrink the button below its hint, down to minimumSizeHint, but not
    // stretch it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QSize QuietButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 2 * quietButtonPadding)),
                 static_cast<int>(std::ceil(std::max(metrics.height(), quietButtonMinimumHeight))));
}

// Room for the label's first few letters and the ellipsis.
QSize QuietButton::minimumSizeHint() const {
    const QSize hint = sizeHint();
    const QFontMetricsF metrics(font());
    const double shortest = metrics.horizontalAdvance(text().left(4) + QStringLiteral("\u2026")) + 2 * quietButtonPadding;
    // The ellipsis is added even to a label of four letters or fewer, so "Quit" would measure
    // wider here than in full; taking the smaller width keeps the minimum from exceeding the hint.
    return QSize(std::min(hint.width(), static_cast<int>(std::ceil(shortest))), hint.height());
}

QString QuietButton::shownText() const {
    return QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, width() - 2 * quietButtonPadding);
}

void QuietButton::paintEvent(QPaintEvent*) {
    const Theme theme = Theme::current();
    const QuietButtonLook look = quietButtonLook(isDown(), isEnabled());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fill and label take this opacity, while drawFocusRing paints at full opacity.
    painter.setOpacity(look.opacity);
    fillRoundedRect(painter, rect(), quietButtonCornerRadius, theme.color(NamedColor::primary, look.fillOpacity));
    painter.setPen(theme.foreground(Foreground::primary));
    painter.setFont(font());
    painter.drawText(QRectF(rect()).adjusted(quietButtonPadding, 0, -quietButtonPadding, 0), Qt::AlignCenter, shownText());
    if (showsFocusRing(*this)) {
        painter.resetTransform();
        drawFocusRing(painter, rect(), quietButtonCornerRadius, theme);
    }
}

}  // namespace calvane
