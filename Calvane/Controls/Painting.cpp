#include "Calvane/Controls/Painting.hpp"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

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

void drawFocusRing(QPainter& painter, const QRectF& rect, double radius, const Theme& theme) {
    constexpr double width = 2;
    painter.save();
    painter.setOpacity(1);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(theme.color(NamedColor::accent, 0.75), width));
    painter.drawRoundedRect(rect.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius, radius);
    painter.restore();
}

bool showsFocusRing(const QWidget& control) {
    return control.hasFocus() && control.window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

QRegion cardInterior(const QRect& rect) {
    using namespace controls;
    // A pixel more than the corner's and the border's reach, for their antialiased edges.
    const int corner = static_cast<int>(std::ceil(cardCornerRadius)) + 1;
    const int border = static_cast<int>(std::ceil(cardBorderWidth)) + 1;
    QRegion interior = QRegion(rect.adjusted(corner, border, -corner, -border)) +
                       QRegion(rect.adjusted(border, corner, -border, -corner));
    if (rect.width() < 2 * corner || rect.height() < 2 * corner) return interior;
    // In each corner's square, the pixels that lie wholly within the arc by a pixel more than
    // the border's width: a figure placed a padding in from the corner is plain fill too. Pixel
    // (u, v) counts from the corner's edges and spans [u, u + 1] x [v, v + 1] from them.
    const double reach = cardCornerRadius - cardBorderWidth - 1;
    const auto farthest = [](int d) {
        return std::max(std::abs(cardCornerRadius - d), std::abs(cardCornerRadius - d - 1));
    };
    for (int v = border; v < corner; ++v) {
        int u = border;
        while (u < corner && std::hypot(farthest(u), farthest(v)) > reach) ++u;
        if (u == corner) continue;
        const int run = corner - u;
        for (const int y : {rect.top() + v, rect.bottom() - v}) {
            interior += QRect(rect.left() + u, y, run, 1);
            interior += QRect(rect.right() + 1 - corner, y, run, 1);
        }
    }
    return interior;
}

}  // namespace calvane
