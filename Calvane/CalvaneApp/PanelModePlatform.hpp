// Where the modes that show the panel draw: Qt's offscreen platform with the one screen
// described inside the bundle (1440×900 at 96 dpi, scale 1), so the panel is laid out and
// limited in height as on a real screen while nothing reaches a display.
#pragma once

#include <optional>
#include <string>

namespace calvane {

// "<bundle>/Contents/Resources/offscreen-screen.json".
std::string offscreenScreenConfigPath(const std::string& bundlePath);

// The QT_QPA_PLATFORM value the entry sets for a panel mode; none when the caller set one
// (`callerPlatform`, the variable's current value, is then kept). `configPath` is the
// bundle's screen file when it exists: "offscreen:configfile=<path>"; without it (no
// bundle, no file, or a path that the platform's ':'-separated options would split) the
// plain "offscreen" platform with Qt's default screen.
std::optional<std::string> panelModePlatform(const char* callerPlatform, const std::optional<std::string>& configPath);

}  // namespace calvane
