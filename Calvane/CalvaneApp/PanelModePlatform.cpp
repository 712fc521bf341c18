#include "Calvane/CalvaneApp/PanelModePlatform.hpp"

namespace calvane {

std::string offscreenScreenConfigPath(const std::string& bundlePath) {
    return bundlePath + "/Contents/Resources/offscreen-screen.json";
}

std::optional<std::string> panelModePlatform(const char* callerPlatform, const std::optional<std::string>& configPath) {
    if (callerPlatform && *callerPlatform) return std::nullopt;
    if (!configPath || configPath->empty() || configPath->find(':') != std::string::npos) return "offscreen";
    return "offscreen:configfile=" + *configPath;
}

}  // namespace calvane
