/*
 * Posts a notification in two asynchronous D-Bus steps: add() asks the server for its
 * capabilities, and the reply decides how the body is written before notify() sends it. The id in
 * the server's answer is stored in identifiers_ beside our identifier. That map then serves both
 * to find the notification a later post replaces and to translate the ids in the server's signals
 * back. Replies and signals arrive through the event loop of the object's thread, so the map has
 * no lock.
 */
#include "Platform/Notifications/NotificationCenter.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace calvane {
namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// Passes the length along because a string_view need not end in a null character.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace

NotificationCenter::NotificationCenter(QDBusConnection bus, QString applicationName, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), applicationName_(std::move(applicationName)) {
    // Without a bus there are no signals to wait for, and add() reports the error itself.
    if (!bus_.isConnected()) return;
    // Naming the service makes the bus deliver only the signals sent by its current owner.
    bus_.connect(service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
    bus_.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                 SLOT(notificationClosed(uint, uint)));
}

void NotificationCenter::add(const NotificationRequest& request, Completion completion) {
    if (!bus_.isConnected()) {
        if (completion) completion(NotificationError{"No session bus: " + bus_.lastError().message().toStdString()});
        return;
    }
    // A server that announces body markup reads the body as markup, so the body is escaped
    // for it. Asked each time: notifications are rare, and the server may have changed.
    const QDBusMessage ask = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
    // As a child of this object the watcher is destroyed with it, so the callback can't run on a
    // dead `this`.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(ask), this);
    // The request is captured by copy since the caller's may be gone when the reply comes. The
    // lambda is mutable so that the completion can be moved on to notify().
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request, completion = std::move(completion)](QDBusPendingCallWatcher* w) mutable {
                w->deleteLater();
                const QDBusPendingReply<QStringList> reply = *w;
                // A failed query counts as "no markup" and the post still goes ahead; if the
                // server is really gone, Notify fails too and its error reaches the completion.
                const bool markup = !reply.isError() && reply.value().contains(QStringLiteral("body-markup"));
                notify(request, markup ? escapedMarkup(text(request.body)) : text(request.body), std::move(completion));
            });
}

QString NotificationCenter::escapedMarkup(const QString& plain) {
    QString escaped;
    escaped.reserve(plain.size());
    // Replaces in a single pass, so the "&" of an entity just written isn't escaped again: "R&D
    // <b>" becomes "R&amp;D &lt;b&gt;".
    for (const QChar c : plain) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void NotificationCenter::notify(const NotificationRequest& request, const QString& body, Completion completion) {
    // Zero asks the server for a new notification. The map is keyed by server id, so finding our
    // identifier takes a scan.
    uint replacesId = 0;
    for (const auto& [id, identifier] : identifiers_)
        if (identifier == request.identifier) replacesId = id;

    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The list alternates keys and labels: the key comes back in ActionInvoked, the label is for
    // display.
    const QStringList actions{text(defaultAction), QStringLiteral("Open")};
    const QVariantMap hints{{QStringLiteral("suppress-sound"), true}};
    // The order is fixed by the Notify method's signature. The final -1 leaves the display time to
    // the server.
    call << applicationName_ << replacesId << QString() << text(request.title) << body << actions << hints << int(-1);

    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, identifier = request.identifier, replacesId, completion = std::move(completion)](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                const QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    if (completion)
                        completion(NotificationError{(reply.error().name() + QStringLiteral(": ") + reply.error().message()).toStdString()});
                    return;
                }
                // Erase first, then store: a server that replaces 41 usually answers 41 again, and
                // the reverse order would delete the fresh entry. If it answers another id, the
                // old one is gone.
                if (replacesId != 0) identifiers_.erase(replacesId);
                identifiers_[reply.value()] = identifier;
                if (completion) completion(std::nullopt);
            });
}

void NotificationCenter::actionInvoked(uint id, const QString& actionKey) {
    const auto it = identifiers_.find(id);
    // The server's signals also cover notifications of other applications, whose ids aren't in the
    // map.
    if (it == identifiers_.end() || !actionHandler_) return;
    actionHandler_(it->second, actionKey.toStdString());
}

// From here on the same identifier posts a new notification instead of replacing this one.
void NotificationCenter::notificationClosed(uint id, uint) { identifiers_.erase(id); }

}  // namespace calvane
