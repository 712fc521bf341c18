/*
 * Sizes and paints a flat tool button from one shared layout. sizeHint and paintEvent both go
 * through layoutOf, which measures the current font, text and menu afresh, so the title and
 * chevron are painted where the asked-for size made room for them. Pressing and opening the menu
 * stay with QToolButton; only its painting is replaced.
 */
#include "Calvane/Controls/PullDownButton.hpp"

#include <cmath>

#include <QPainter>

#include "Calvane/Controls/ControlGeometry.hpp"
#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/Painting.hpp"
#include "Calvane/Controls/Symbols.hpp"

namespace calvane {

using namespace controls;

namespace {
PullDownLayout layoutOf(const QToolButton& button) {
    // The title's width goes in rounded up to a whole pixel, so a title measuring 41.3 takes 42
    // and what follows it starts clear of its last letter.
    const QFontMetricsF metrics(button.font());
    return pullDownLayout(std::ceil(metrics.horizontalAdvance(button.text())), metrics.height(), button.menu());
}
}  // namespace

PullDownButton::PullDownButton(const QString& title, double fontSize, QWidget* parent) : QToolButton(parent) {
    setText(title);
    setFont(systemFont(fontSize));
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize PullDownButton::sizeHint() const {
    const QSizeF size = layoutOf(*this).size;
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

void PullDownButton::paintEvent(QPaintEvent*) {
    const Theme theme = Theme::current();
    const PullDownLayout layout = layoutOf(*this);
    const QuietButtonLook look = quietButtonLook(isDown(), isEnabled());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Applies to the background, title and chevron painted below. The focus ring is not dimmed
    // with them, because drawFocusRing sets the opacity back to 1.
    painter.setOpacity(look.opacity);
    // Only while pressed (its menu open) does it show a background.
    if (isDown()) fillRoundedRect(painter, rect(), quietButtonCornerRadius, theme.color(NamedColor::primary, look.fillOpacity));
    painter.setPen(theme.foreground(Foreground::primary));
    painter.setFont(font());
    painter.drawText(layout.title, Qt::AlignLeft | Qt::AlignVCenter, text());
    // An empty chevron rectangle is how the layout says that there is none to draw.
    if (!layout.chevron.isEmpty())
        drawSymbol(painter, QStringLiteral("chevron.down"), layout.chevron, theme.foreground(Foreground::secondary));
    if (showsFocusRing(*this)) {
        painter.resetTransform();
        drawFocusRing(painter, rect(), quietButtonCornerRadius, theme);
    }
}

}  // namespace calvane
