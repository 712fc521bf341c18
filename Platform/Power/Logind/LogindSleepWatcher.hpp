// Tells the power hub when the machine is about to sleep and when it has woken, from
// logind's PrepareForSleep signal on the system bus. It holds a sleep delay lock while
// awake, so that logind waits for the will-sleep handlers before the machine sleeps; the
// lock is released once they have returned and taken again after wake. Without a system
// bus it does nothing, and the hub still serves direct posts.
#pragma once

#include <optional>

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

#include "Platform/Log/Log.hpp"
#include "Platform/Power/PowerHub.hpp"

namespace calvane {

class LogindSleepWatcher : public QObject {
    Q_OBJECT

public:
    // Watches logind on `systemBus` (normally QDBusConnection::systemBus()) and posts to `hub`,
    // which must outlive this object. Lives on the thread that creates it.
    LogindSleepWatcher(QDBusConnection systemBus, PowerHub& hub, QObject* parent = nullptr);

    bool isWatching() const { return watching_; }
    bool holdsDelayLock() const { return lock_.has_value(); }

private slots:
    void prepareForSleep(bool sleeping);

private:
    void takeDelayLock();

    QDBusConnection bus_;
    PowerHub& hub_;
    bool watching_ = false;
    bool sleeping_ = false;
    bool requesting_ = false;
    std::optional<QDBusUnixFileDescriptor> lock_;
    Logger logger_{"app.calvane", "power"};
};

}  // namespace calvane
