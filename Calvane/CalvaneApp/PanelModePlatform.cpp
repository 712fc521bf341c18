/*
 * Builds the bundle's screen file paths and the platform values from strings alone; whether a file
 * exists is for the caller to settle beforehand.
 */
#include "Calvane/CalvaneApp/PanelModePlatform.hpp"

namespace calvane {

std::string offscreenScreenConfigPath(const std::string& bundlePath) {
    return bundlePath + "/Contents/Resources/offscreen-screen.json";
}

std::string screenlessStandInConfigPath(const std::string& bundlePath) {
    return bundlePath + "/Contents/Resources/offscreen-no-screen.json";
}

std::optional<std::string> screenlessRestartPlatform(std::string_view platformName, bool hasScreen,
                                                     const std::optional<std::string>& standInPath) {
    if (platformName != "offscreen" || hasScreen) return std::nullopt;
    // The null caller platform skips the test for a caller's choice, so the result always holds a
    // value: plain "offscreen", or for a file /a/s.json "offscreen:configfile=/a/s.json".
    const auto platform = panelModePlatform(nullptr, standInPath);
    if (platform == "offscreen") return std::nullopt;  // no usable stand-in: nothing better to start
    return platform;
}

std::optional<std::string> panelModePlatform(const char* callerPlatform, const std::optional<std::string>& configPath) {
    if (callerPlatform && *callerPlatform) return std::nullopt;
    if (!configPath || configPath->empty() || configPath->find(':') != std::string::npos) return "offscreen";
    return "offscreen:configfile=" + *configPath;
}

}  // namespace calvane
