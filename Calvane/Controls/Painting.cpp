#include "Calvane/Controls/Painting.hpp"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "Calvane/Controls/ControlGeometry.hpp"
#include "Calvane/Controls/Theme.hpp"

namespace calvane {

void fillRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& color) {
    if (rect.isEmpty()) return;
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& color) {
    fillRoundedRect(painter, rect, std::min(rect.width(), rect.height()) / 2, color);
}

void paintCardBackground(QPainter& painter, const QRectF& rect, const Theme& theme, bool highlighted) {
    using namespace controls;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedRect(painter, rect, cardCornerRadius, theme.color(NamedColor::primary, cardFillOpacity(highlighted)));
    const double inset = cardBorderWidth / 2;
    QPen pen(theme.color(NamedColor::primary, cardBorderOpacity), cardBorderWidth, Qt::SolidLine, Qt::FlatCap,
             Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), cardCornerRadius - inset,
                            cardCornerRadius - inset);
    painter.restore();
}

QRegion cardInterior(const QRect& rect) {
    using namespace controls;
    // A pixel more than the corner's and the border's reach, for their antialiased edges.
    const int corner = static_cast<int>(std::ceil(cardCornerRadius)) + 1;
    const int border = static_cast<int>(std::ceil(cardBorderWidth)) + 1;
    return QRegion(rect.adjusted(corner, border, -corner, -border)) + QRegion(rect.adjusted(border, corner, -border, -corner));
}

}  // namespace calvane
