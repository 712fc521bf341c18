/*
 * Supplies the notifier that shows the approval request on the desktop through a notification
 * center shared by all calls, and falls back to the log when no Qt application exists or posting
 * fails.
 */
#include "Platform/ServiceManagement/DesktopNotifier.hpp"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QPointer>

#include "Platform/Log/Log.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

namespace calvane {

DaemonService::Notifier desktopApprovalNotifier() {
    return [](const ApprovalNotification& notification) {
        static const Logger log("app.calvane", "service-management");
        auto* app = QCoreApplication::instance();
        if (!app) {
            log.log(notification.title + ". " + notification.body);
            return;
        }
        // The application owns the center and deletes it with itself; QPointer then becomes null,
        // so a later call makes a new one instead of using a dangling pointer.
        static QPointer<NotificationCenter> center;
        if (!center) center = new NotificationCenter(QDBusConnection::sessionBus(), QStringLiteral("Calvane"), app);
        center->add({"app.calvane.approval", notification.title, notification.body}, [](auto error) {
            if (error) log.error("Cannot post the approval notification: " + error->message);
        });
    };
}

}  // namespace calvane
