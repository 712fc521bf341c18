// Whether the menu-bar application can reach a display before Qt tries (Qt ends the
// process with an abort when it cannot connect).
#pragma once

#include <string>

namespace calvane {

// Picks Qt's platform: the one set in QT_QPA_PLATFORM, else X11 (xcb) when DISPLAY is set,
// else Wayland when WAYLAND_DISPLAY is set. Answers an empty text when the application can
// start, otherwise the line to print.
std::string prepareDisplay();

}  // namespace calvane
