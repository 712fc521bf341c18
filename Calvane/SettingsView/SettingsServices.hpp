// What the General tab asks of the system, so tests can stand in for it: the login item,
// whether the bundle runs translocated or from a read-only volume, whether it has a bundle
// identifier, and whether notifications are allowed.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QDBusConnection>

#include "Platform/ServiceManagement/LoginItem.hpp"

namespace calvane {

struct SettingsServices {
    std::function<service_management::LoginItemStatus()> loginItemStatus;
    // Registers (true) or unregisters (false); the system's description on failure.
    std::function<std::optional<std::string>(bool)> setLoginItem;
    bool isTranslocatedOrReadOnly = false;
    bool hasBundleIdentifier = true;
    // Whether the user lets the application post notifications.
    std::function<bool()> notificationsAllowed;
    std::optional<std::string> shortVersion;

    // The running application's: its bundle, the XDG autostart entry, the session bus.
    static SettingsServices system();
};

// Notifications are allowed when a notification server owns its name on `bus` or can be
// started there; otherwise they are turned off.
bool notificationServerAvailable(const QDBusConnection& bus);

// "Version 0.1.0", or "Version –" without a short version.
QString versionText(const std::optional<std::string>& shortVersion);

}  // namespace calvane
