/*
 * Paints a small badge from a text, an optional symbol and a tint that stay as the constructor set
 * them. sizeHint adds up the same paddings, symbol size and gap that paintEvent later steps
 * through from left to right, so a change to one needs the same change in the other. The fixed
 * size policy holds the widget to that hint in a layout.
 */
#include "Calvane/Controls/Pill.hpp"

#include <cmath>

#include <QPainter>

#include "Calvane/Controls/ControlGeometry.hpp"
#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/Painting.hpp"
#include "Calvane/Controls/Symbols.hpp"

namespace calvane {

using namespace controls;

Pill::Pill(QString text, std::optional<QString> systemImage, NamedColor tint, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), systemImage_(std::move(systemImage)), tint_(tint) {
    setFont(systemFont(pillTextSize, FontWeight::semibold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Reads the member, since the parameter has been moved from by now.
    setAccessibleName(text_);
}

QSize Pill::sizeHint() const {
    // The font is the one input that can change after construction, so it alone decides whether
    // the kept size still holds. A default QSize is invalid, which makes the first call measure.
    if (hint_.isValid() && hintFont_ == font()) return hint_;
    const QFontMetricsF metrics(font());
    double width = metrics.horizontalAdvance(text_) + 2 * pillHorizontalPadding;
    if (systemImage_) width += pillSymbolSize + pillSpacing;
    hintFont_ = font();
    hint_ = QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(metrics.height() + 2 * pillVerticalPadding)));
    return hint_;
}

void Pill::paintEvent(QPaintEvent*) {
    const Theme theme = Theme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillCapsule(painter, rect(), theme.color(tint_, pillFillOpacity));
    double x = pillHorizontalPadding;
    if (systemImage_) {
        drawSymbol(painter, *systemImage_, QRectF(x, (height() - pillSymbolSize) / 2, pillSymbolSize, pillSymbolSize),
                   theme.color(tint_));
        x += pillSymbolSize + pillSpacing;
    }
    painter.setPen(theme.color(tint_));
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

}  // namespace calvane
