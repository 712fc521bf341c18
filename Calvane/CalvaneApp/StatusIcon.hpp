// The status item's picture: the fan symbol and, when the user wants it, the fan speed as
// a badge under it, drawn in the tray's 22 x 20 icon at the largest size that fits.
#pragma once

#include <functional>
#include <optional>

#include <QIcon>
#include <QImage>
#include <QString>

#include "Calvane/Controls/Theme.hpp"
#include "CalvaneCore/StatusTexts.hpp"

namespace calvane {

inline constexpr int statusIconWidth = 22, statusIconHeight = 20;
inline constexpr int badgeLargestPixels = 9, badgeSmallestPixels = 5;

// The largest pixel size from 9 down to 5 at which `width(size)` of the title is at most
// `available`; 5 when none fits.
int badgeFontPixels(const std::function<double(int pixels)>& width, double available = statusIconWidth);

// The icon at `devicePixelRatio`; the symbol is left out when no symbol of its name exists.
QImage statusIconImage(const MenuBarState& state, const Theme& theme, double devicePixelRatio);
QIcon statusIcon(const MenuBarState& state, const Theme& theme);

}  // namespace calvane
