// What the shared controls draw, as pure functions of their fields: opacities, colours,
// fill widths, tick positions, the wrapping layout's rows and the symbols of heat sources.
// The widgets only paint what these give.
#pragma once

#include <optional>
#include <vector>

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include "Calvane/Controls/Theme.hpp"
#include "CalvaneCore/HeatSource.hpp"

namespace calvane::controls {

// QuietButtonStyle: rounded background and overall opacity.
struct QuietButtonLook {
    double fillOpacity = 0.10;
    double opacity = 1.0;
    friend bool operator==(const QuietButtonLook&, const QuietButtonLook&) = default;
};
QuietButtonLook quietButtonLook(bool pressed, bool enabled);
inline constexpr double quietButtonFontSize = 11, quietButtonPadding = 8, quietButtonMinimumHeight = 20,
                        quietButtonCornerRadius = 5;

// PullDownButton: the title, then a small chevron after it (only when there is a menu),
// centred on the same line; the chevron never reaches the title's baseline.
struct PullDownLayout {
    QRectF title;
    QRectF chevron;  // empty without a menu
    QSizeF size;
    friend bool operator==(const PullDownLayout&, const PullDownLayout&) = default;
};
PullDownLayout pullDownLayout(double titleWidth, double lineHeight, bool hasMenu);
inline constexpr double pullDownPadding = 4, pullDownSpacing = 3, pullDownChevronSize = 7, pullDownMinimumHeight = 20;

// CardBackground.
inline constexpr double cardPadding = 10, cardCornerRadius = 10, cardBorderOpacity = 0.06, cardBorderWidth = 0.5;
double cardFillOpacity(bool highlighted);

// SectionHeader: the title as shown (in capitals).
QString sectionHeaderTitle(const QString& title);
inline constexpr double sectionHeaderFontSize = 10.5, sectionHeaderTracking = 0.6, sectionHeaderPadding = 4;

// Pill.
inline constexpr double pillSpacing = 3, pillHorizontalPadding = 5, pillVerticalPadding = 1.5, pillTextSize = 9.5,
                        pillSymbolSize = 8, pillFillOpacity = 0.14;

// IconButton: the symbol's colour and the rounded square's fill.
struct IconButtonLook {
    NamedColor fill = NamedColor::primary;
    double fillOpacity = 0;
    bool symbolInAccent = false;  // otherwise the button's tint
    friend bool operator==(const IconButtonLook&, const IconButtonLook&) = default;
};
IconButtonLook iconButtonLook(bool isActive, bool isHovering);
inline constexpr double iconButtonSide = 22, iconButtonCornerRadius = 6, iconButtonSymbolSize = 12;

// FanGauge, `width` wide: the colour of the fill's trailing end, the fill's width and the
// tick's distance from the leading edge (none: no tick).
inline constexpr double gaugeHeight = 10, gaugeBarHeight = 6, gaugeTrackOpacity = 0.1, gaugeTickOpacity = 0.55;
NamedColor gaugeLevelColor(double level);
double gaugeFillWidth(double level, double width);
std::optional<double> gaugeTickOffset(std::optional<double> target, double width);

// ShareBar, `width` wide.
inline constexpr double shareBarHeight = 4, shareTrackOpacity = 0.08;
NamedColor shareColor(double share);
double shareFillWidth(double share, double width);

// FlowLayout: the size for a proposed width (none: unlimited) and the children's top-left
// corners within `bounds`.
QSizeF flowLayoutSize(const std::vector<QSizeF>& sizes, double spacing, std::optional<double> width);
std::vector<QPointF> flowLayoutPlacement(const std::vector<QSizeF>& sizes, double spacing, const QRectF& bounds);

// SourceIconView: the symbol shown for a source without an icon, and the tile it sits on.
QString symbolName(const HeatSource& source);
inline constexpr double sourceTileOpacity = 0.08;
inline double sourceTileCornerRadius(double size) { return size * 0.24; }
inline double sourceSymbolSize(double size) { return size * 0.5; }

}  // namespace calvane::controls
