// Test helpers for Qt-based parts: the one QCoreApplication a test program needs, a wait
// that turns the event loop until a condition holds, and a private D-Bus daemon that the
// test starts, connects to and stops, so no test touches the machine's own buses.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace calvane::test {

// Creates the process's QCoreApplication if there is none yet; it lives until the process ends.
void ensureCoreApplication();

// Turns the event loop until `condition` holds or `timeoutMilliseconds` have passed;
// answers whether it holds.
bool waitUntil(const std::function<bool()>& condition, int timeoutMilliseconds = 5000);

// Makes a call to the bus daemon and waits for its answer: every message `connection` sent
// before has then been routed by the daemon (a signal, to its receivers).
void roundTrip(QDBusConnection& connection);

// A dbus-daemon of its own, listening on a socket in a temporary folder. It is stopped, and
// every connection made through connect() is closed, when the object is destroyed; the
// daemon also ends when the test process dies.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool isRunning() const { return !address_.isEmpty(); }
    const QString& address() const { return address_; }

    // A new connection to this bus with its own unique name.
    QDBusConnection connect();

private:
    QTemporaryDir folder_;
    QProcess daemon_;
    QString address_;
    std::vector<QString> connectionNames_;
};

}  // namespace calvane::test
