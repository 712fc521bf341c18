/*
 * Supplies the functions and facts the settings pages ask of the system. system() finds the
 * running bundle, wraps its login item in two closures and copies out the bundle's facts; the
 * notification closure queries the session bus anew on each call. Without a bundle, the login
 * functions report notFound and an error text instead of touching the item.
 */
#include "Calvane/SettingsView/SettingsServices.hpp"

#include <QDBusConnectionInterface>

#include "Calvane/AppLocation/AppLocation.hpp"
#include "Platform/Bundles/Bundle.hpp"

namespace calvane {

bool notificationServerAvailable(const QDBusConnection& bus) {
    if (!bus.isConnected() || !bus.interface()) return false;
    const QString name = QStringLiteral("org.freedesktop.Notifications");
    // A failed call yields false from value(), so it falls through to the activatable names.
    if (bus.interface()->isServiceRegistered(name).value()) return true;
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(name);
}

QString versionText(const std::optional<std::string>& shortVersion) {
    return QStringLiteral("Version ") + (shortVersion ? QString::fromStdString(*shortVersion) : QStringLiteral("\u2013"));
}

SettingsServices SettingsServices::system() {
    const auto bundle = Bundle::main();
    std::string executable;
    if (bundle) executable = bundle->bundlePath() + "/Contents/MacOS/Calvane";
    // Shared ownership keeps the one item alive for both closures and for every copy of the
    // SettingsServices that holds them, well after this function returns.
    auto item = std::make_shared<service_management::LoginItem>(service_management::defaultAutostartFolder(), executable);
    SettingsServices services;
    // Captures only whether a bundle was found, under the same name as the optional.
    services.loginItemStatus = [item, bundle = bundle.has_value()] {
        return bundle ? item->status() : service_management::LoginItemStatus::notFound;
    };
    services.setLoginItem = [item, bundle = bundle.has_value()](bool on) -> std::optional<std::string> {
        if (!bundle) return "Calvane is not running from its application bundle.";
        return on ? item->registerItem() : item->unregisterItem();
    };
    services.isTranslocatedOrReadOnly = bundle && calvane::isTranslocatedOrReadOnly(bundle->bundlePath());
    services.hasBundleIdentifier = bundle && bundle->bundleIdentifier().has_value();
    services.notificationsAllowed = [] { return notificationServerAvailable(QDBusConnection::sessionBus()); };
    if (bundle) services.shortVersion = bundle->infoString("CFBundleShortVersionString");
    return services;
}

}  // namespace calvane
