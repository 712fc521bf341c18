// The application's own login item: an XDG autostart entry
// ($XDG_CONFIG_HOME/autostart/app.calvane.Calvane.desktop) that starts this bundle's
// executable when the user logs in. Registering writes it atomically; unregistering
// removes only that file. Failures carry the system's text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace calvane::service_management {

enum class LoginItemStatus { notRegistered, enabled, requiresApproval, notFound };

// The Exec value that runs `executable` with no arguments: the path in double quotes with
// `"`, `` ` ``, `$` and `\` escaped, every backslash then escaped again as the entry's
// string rule asks, and `%` written as `%%`. Nothing for a path holding a control
// character (a newline would end the value).
std::optional<std::string> desktopExecValue(const std::string& executable);

// $XDG_CONFIG_HOME/autostart, or ~/.config/autostart.
std::filesystem::path defaultAutostartFolder();

class LoginItem {
public:
    LoginItem(std::filesystem::path autostartFolder, std::filesystem::path executable);

    std::filesystem::path entryPath() const;
    // Enabled when the entry parses, its Exec names this executable and it is neither
    // hidden nor switched off; otherwise not registered.
    LoginItemStatus status() const;
    // Nothing on success, else the system's description of the failure.
    std::optional<std::string> registerItem() const;
    std::optional<std::string> unregisterItem() const;

private:
    std::filesystem::path folder_;
    std::filesystem::path executable_;
};

}  // namespace calvane::service_management
