/*
 * Gives Qt tests an application object, a wait that keeps events flowing and a throwaway message
 * bus. The bus is set up wholly in its constructor, which writes a configuration into the
 * temporary folder, starts the daemon on it and takes the first line it prints as the address for
 * later connections. A failure on the way leaves that address empty, which is how isRunning()
 * reports it.
 */
#include "Platform/Testing/QtTesting.hpp"

#include <atomic>
#include <csignal>
#include <sys/prctl.h>

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace calvane::test {

void ensureCoreApplication() {
    if (QCoreApplication::instance()) return;
    // QCoreApplication keeps references to argc and argv, so both must live as long as it does;
    // hence the statics.
    static int argc = 1;
    static char name[] = "calvane-test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* application = new QCoreApplication(argc, argv);
    (void)application;
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMilliseconds) {
    QDeadlineTimer deadline(timeoutMilliseconds);
    while (!condition()) {
        // Checked only after the condition has failed, so a timeout of 0 still tests it once, and
        // the last turn of events is followed by one more look.
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

void roundTrip(QDBusConnection& connection) { connection.interface()->registeredServiceNames(); }

PrivateBus::PrivateBus() {
    const QString executable = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (executable.isEmpty() || !folder_.isValid()) return;

    QFile config(folder_.filePath(QStringLiteral("bus.conf")));
    if (!config.open(QIODevice::WriteOnly)) return;
    config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                     .arg(folder_.filePath(QStringLiteral("bus")))
                     .toUtf8());
    // Flushes the text to disk before the daemon reads it.
    config.close();

    // The daemon ends with the test process even when the test crashes.
    daemon_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    daemon_.start(executable, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                               QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    if (!daemon_.waitForStarted(5000)) return;
    QDeadlineTimer deadline(5000);
    QByteArray output;
    while (!output.contains('\n') && !deadline.hasExpired() && daemon_.state() == QProcess::Running) {
        // At least 1 ms, so a deadline that passes just after the loop's check still gives a valid
        // wait.
        daemon_.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
        output += daemon_.readAllStandardOutput();
    }
    // An address without its newline may be cut short, so it is not used.
    if (output.contains('\n')) address_ = QString::fromUtf8(output.left(output.indexOf('\n'))).trimmed();
}

PrivateBus::~PrivateBus() {
    for (const QString& name : connectionNames_) QDBusConnection::disconnectFromBus(name);
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.terminate();
        // SIGTERM gets three seconds to work before SIGKILL.
        if (!daemon_.waitForFinished(3000)) {
            daemon_.kill();
            daemon_.waitForFinished(3000);
        }
    }
}

QDBusConnection PrivateBus::connect() {
    // Qt's connection names are shared by the whole process and a repeated name returns the
    // existing connection, so one counter serves every bus.
    static std::atomic<int> made{0};
    const QString name = QStringLiteral("calvane-test-%1").arg(made++);
    connectionNames_.push_back(name);
    return QDBusConnection::connectToBus(address_, name);
}

}  // namespace calvane::test
