/*
 * Draws the tray icon from a menu-bar state. With no title the symbol has the canvas nearly to
 * itself; with one, the title is measured to find its font size, that font's height sets the badge
 * strip at the bottom, and the symbol takes what remains above. The icon is drawn once per pixel
 * ratio, so it stays sharp on dense screens.
 */
#include "Calvane/CalvaneApp/StatusIcon.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>

#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/Symbols.hpp"

namespace calvane {
namespace {

QFont badgeFont(int pixels) {
    QFont font = systemFont(pixels, FontWeight::semibold);
    font.setPixelSize(pixels);
    return font;
}

}  // namespace

int badgeFontPixels(const std::function<double(int)>& width, double available) {
    // The smallest size is returned unmeasured. If a title is 3 × size wide and 22 is available, 9
    // gives 27, 8 gives 24 and 7 gives 21, so 7 is chosen.
    for (int pixels = badgeLargestPixels; pixels > badgeSmallestPixels; --pixels)
        if (width(pixels) <= available) return pixels;
    return badgeSmallestPixels;
}

QImage statusIconImage(const MenuBarState& state, const Theme& theme, double devicePixelRatio) {
    QImage image(QSize(statusIconWidth, statusIconHeight) * devicePixelRatio, QImage::Format_ARGB32_Premultiplied);
    // Lets all drawing below use 22 x 20 coordinates, though at ratio 2 the image holds 44 x 40
    // pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QString symbol = QString::fromStdString(state.symbol);
    const QColor ink = theme.color(NamedColor::primary);
    if (state.title.empty()) {
        drawSymbol(painter, symbol, QRectF((statusIconWidth - 18) / 2.0, 1, 18, 18), ink);
        return image;
    }
    const QString title = QString::fromStdString(state.title);
    const int pixels = badgeFontPixels([&](int size) { return QFontMetricsF(badgeFont(size)).horizontalAdvance(title); });
    const QFont font = badgeFont(pixels);
    const QFontMetricsF metrics(font);
    // Capped at half the height, so the symbol keeps at least 10. A font height of 8 leaves a
    // symbol of side 12, starting at x = 5.
    const double badgeHeight = std::min(metrics.height(), double(statusIconHeight) / 2);
    const double symbolSide = statusIconHeight - badgeHeight;
    drawSymbol(painter, symbol, QRectF((statusIconWidth - symbolSide) / 2, 0, symbolSide, symbolSide), ink);
    const QRectF badge(0, statusIconHeight - badgeHeight, statusIconWidth, badgeHeight);
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(badge, Qt::AlignCenter, title);
    return image;
}

QIcon statusIcon(const MenuBarState& state, const Theme& theme) {
    QIcon icon;
    for (const double ratio : {1.0, 2.0}) icon.addPixmap(QPixmap::fromImage(statusIconImage(state, theme, ratio)));
    return icon;
}

}  // namespace calvane
