// How tall the panel, and with it the popover, may be: the column is 384 wide and takes the
// height of its content up to a limit derived from the screen; only a taller column scrolls.
#pragma once

#include <optional>

#include <QSize>

namespace calvane {

inline constexpr double panelWidth = 384;
inline constexpr double panelSpacing = 12;  // between the sections and around them

// The visible height of the main screen (without panels and docks) minus 60; 740 without
// a screen.
double panelHeightLimit(std::optional<double> visibleScreenHeight);
// The same for the application's primary screen now.
double panelHeightLimit();

// Whether a column this tall scrolls: only when strictly taller than the limit.
bool columnOverflows(double columnHeight, double limit);

// The panel's (and the popover's) size for a column this tall.
QSize panelPreferredSize(double columnHeight, double limit);

}  // namespace calvane
