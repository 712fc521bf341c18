/*
 * Turns logind's PrepareForSleep signal into posts to the hub, and keeps a delay lock between
 * sleeps. The lock is a file descriptor that arrives asynchronously from Inhibit, so sleeping_ and
 * requesting_ record what happens while the reply is pending. It is requested at construction and
 * after each wake signal.
 */
#include "Platform/Power/Logind/LogindSleepWatcher.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace calvane {
namespace {

const QString service = QStringLiteral("org.freedesktop.login1");
const QString path = QStringLiteral("/org/freedesktop/login1");
const QString manager = QStringLiteral("org.freedesktop.login1.Manager");

}  // namespace

LogindSleepWatcher::LogindSleepWatcher(QDBusConnection systemBus, PowerHub& hub, QObject* parent)
    : QObject(parent), bus_(std::move(systemBus)), hub_(hub) {
    if (!bus_.isConnected()) return;
    // Naming the service makes the bus deliver only the signals sent by logind itself.
    watching_ = bus_.connect(service, path, manager, QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
    if (watching_) takeDelayLock();
}

void LogindSleepWatcher::takeDelayLock() {
    // Allows one lock or one pending request at a time, so a repeated wake signal doesn't stack up
    // locks.
    if (lock_ || requesting_) return;
    requesting_ = true;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, manager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Calvane") << QStringLiteral("Stops measuring before sleep")
         << QStringLiteral("delay");
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Cleared before the error check, so that the next wake can try again after a failure.
        requesting_ = false;
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *w;
        if (reply.isError()) {
            logger_.error("Could not take the sleep delay lock: " + reply.error().message().toStdString());
            return;
        }
        // A lock granted after sleep began would only hold the machine up: drop it.
        if (!sleeping_ && reply.value().isValid()) lock_ = reply.value();
    });
}

void LogindSleepWatcher::prepareForSleep(bool sleeping) {
    sleeping_ = sleeping;
    if (sleeping) {
        // post() returns after the handlers have run. Releasing the lock before it would let the
        // machine sleep in the middle of them.
        hub_.post(PowerEvent::willSleep);
        lock_.reset();  // closing our descriptor lets logind go on
    } else {
        hub_.post(PowerEvent::didWake);
        takeDelayLock();
    }
}

}  // namespace calvane
