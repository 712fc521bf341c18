#include "Calvane/Controls/QuietButton.hpp"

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
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize QuietButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    return QSize(static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 2 * quietButtonPadding)),
                 static_cast<int>(std::ceil(std::max(metrics.height(), quietButtonMinimumHeight))));
}

void QuietButton::paintEvent(QPaintEvent*) {
    const Theme theme = Theme::current();
    const QuietButtonLook look = quietButtonLook(isDown(), isEnabled());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(look.opacity);
    fillRoundedRect(painter, rect(), quietButtonCornerRadius, theme.color(NamedColor::primary, look.fillOpacity));
    painter.setPen(theme.foreground(Foreground::primary));
    painter.setFont(font());
    painter.drawText(QRectF(rect()).adjusted(quietButtonPadding, 0, -quietButtonPadding, 0), Qt::AlignCenter, text());
}

}  // namespace calvane
