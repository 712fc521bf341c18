// Posts the user's notifications to the desktop's notification server
// (org.freedesktop.Notifications on the session bus) and reports when the user clicks one.
// Each notification carries an identifier of ours; posting again under the same identifier
// replaces the notification still shown. Used on the thread that owns the object.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace calvane {

struct NotificationRequest {
    std::string identifier;  // ours, such as a spin-up's id
    std::string title;
    std::string body;
};

struct NotificationError {
    std::string message;
};

class NotificationCenter : public QObject {
    Q_OBJECT

public:
    // The action every notification offers; servers run it when the notification is clicked.
    static constexpr std::string_view defaultAction = "default";

    using Completion = std::function<void(std::optional<NotificationError>)>;
    using ActionHandler = std::function<void(const std::string& identifier, const std::string& actionKey)>;

    // Talks to the notification server on `bus` (normally the session bus) as `applicationName`.
    NotificationCenter(QDBusConnection bus, QString applicationName, QObject* parent = nullptr);

    // Posts at once, without sound. The title and body are plain text (the body is escaped
    // for servers that read it as markup). `completion` receives the server's error, if any,
    // on this object's thread once the server has answered (at once when there is no bus).
    void add(const NotificationRequest& request, Completion completion = {});

    // `plain` with "&", "<" and ">" written as entities, for a body read as markup.
    static QString escapedMarkup(const QString& plain);

    // Called with the notification's identifier and the action's key when the user acts on
    // one of this object's notifications (clicking it gives defaultAction).
    void setActionHandler(ActionHandler handler) { actionHandler_ = std::move(handler); }

private slots:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    void notify(const NotificationRequest& request, const QString& body, Completion completion);

    QDBusConnection bus_;
    QString applicationName_;
    ActionHandler actionHandler_;
    std::map<uint, std::string> identifiers_;  // server id -> our identifier, while shown
};

}  // namespace calvane
