// Where the modes that show the panel draw: Qt's offscreen platform with the one screen
// described inside the bundle (1440×900 at 96 dpi, scale 1), so the panel is laid out and
// limited in height as on a real screen while nothing reaches a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace calvane {

// "<bundle>/Contents/Resources/offscreen-screen.json".
std::string offscreenScreenConfigPath(const std::string& bundlePath);
// "<bundle>/Contents/Resources/offscreen-no-screen.json": one screen of 1440×800 points at
// 96 dpi and scale 1, whose panel limit (740) is the one used without any screen.
std::string screenlessStandInConfigPath(const std::string& bundlePath);

// The QT_QPA_PLATFORM value the entry sets for a panel mode; none when the caller set one
// (`callerPlatform`, the variable's current value, is then kept). `configPath` is the
// bundle's screen file when it exists: "offscreen:configfile=<path>"; without it (no
// bundle, no file, or a path that the platform's ':'-separated options would split) the
// plain "offscreen" platform with Qt's default screen.
std::optional<std::string> panelModePlatform(const char* callerPlatform, const std::optional<std::string>& configPath);

// Without a screen Qt's widgets measure text at 72 dpi and no window can be shown, so the
// panel would be neither laid out nor drawn as anywhere else. When the platform that started
// (`platformName`) is the offscreen one and gave no screen, the platform to start again
// with instead: the stand-in's screen (`standInPath`, when it exists). None otherwise.
std::optional<std::string> screenlessRestartPlatform(std::string_view platformName, bool hasScreen,
                                                     const std::optional<std::string>& standInPath);

}  // namespace calvane
