// The look of the panel's scroll bar: a slim rounded knob in the label colour, laid over
// the column, with no track and no arrows, in the light or dark variant of the theme.
#pragma once

#include <QColor>
#include <QString>

#include "Calvane/Controls/Theme.hpp"

namespace calvane {

inline constexpr int overlayScrollerWidth = 8;        // the bar's strip along the panel's edge
inline constexpr int overlayScrollerKnobWidth = 5;    // the knob inside it, off the very edge
inline constexpr int overlayScrollerKnobMinimum = 24;  // the knob's shortest length

QColor overlayScrollerKnobColor(const Theme& theme);
// A style sheet for a vertical QScrollBar that draws only the knob.
QString overlayScrollerStyleSheet(const Theme& theme);

}  // namespace calvane
