#include "CalvaneHelper/Daemon.hpp"

#include <memory>
#include <string>

#include <unistd.h>

#include "CalvaneHelper/Entry.hpp"
#include "CalvaneHelper/FanControlService.hpp"
#include "CalvaneHelper/HelperListener.hpp"
#include "CalvaneHelper/PowerEvents.hpp"
#include "CalvaneHelper/SMCFanHardware.hpp"
#include "Platform/Dispatch/SystemDispatch.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/XPC/XPC.hpp"

namespace calvane::helper {

void serve() {
    // Started by hand rather than by the launcher, the daemon could accept no connection and
    // would only idle: say why and stop before touching the fans.
    if (const auto problem = launcherSocketProblem()) {
        const std::string line = "CalvaneHelper serves only when the service launcher starts it with its socket (" +
                                 *problem + ").\n";
        const auto written = ::write(STDERR_FILENO, line.data(), line.size());
        (void)written;
        exitNow(1);
    }
    // Without a syslog (containers, CI) the log lines go to standard error, which the
    // launcher keeps in the daemon's log file.
    useStandardErrorWithoutSyslog();
    // Nothing built here is ever destroyed: the process ends through exitNow().
    auto* mainQueue = new dispatch::AsioMainQueue("app.calvane.helper.main");
    auto* dispatch = new dispatch::SystemDispatch(std::shared_ptr<dispatch::Queue>(mainQueue, [](auto*) {}));

    const auto smc = SMCConnection::open();
    const auto hardware = std::make_shared<SMCFanHardware>(smc);
    const auto queue = makeControlQueue(*dispatch);
    const auto service = FanControlService::make(*dispatch, queue, hardware, FanControlEngine::Configuration::standard,
                                                 1.0, dispatch::SystemDispatch::uptime);
    const auto path = executablePath();
    service->isInstalled = [path] { return fileExists(path); };
    service->onUninstalled = [](bool released) { exitNow(released ? 0 : 1); };
    service->idleTimeout = 60;
    // Far above the application's heartbeat (4 s) while it holds the fans; a client that holds
    // nothing reconnects when it next needs the daemon.
    service->connectionIdleLimit = 60;
    queue->sync([&] { service->start(); });

    // Before anything can connect, so that a stop signal always hands the fans back.
    static auto signals = installStopSignals(*dispatch, queue, [service] { exitNow(stopStatus(*service)); });

    // The listener on the launcher's socket; only the application may talk to the daemon.
    static const auto listener = xpc::Listener::machService(std::string(FanControlIdentity::label));
    listener->setDelegate(std::make_shared<HelperListenerDelegate>(service, FanControlIdentity::appRequirement()));

    // Idle: stop accepting first, so that a connection the listener took but has not yet
    // registered is counted, and decide on the control queue after that. Connections not
    // yet accepted stay in the launcher's socket for the next daemon.
    service->onIdle = [mainQueue, queue, service] {
        static bool closing = false;
        if (closing) return;
        closing = true;
        mainQueue->async([queue, service] {
            listener->invalidate();
            queue->async([service] {
                if (service->isIdle()) exitNow(0);
                // A connection came in after all: serve it, and leave as soon as the daemon
                // is idle again (new connections wait for the next daemon).
                service->idleTimeout = 0;
                service->onIdle = [] { exitNow(0); };
            });
        });
    };
    listener->resume();

    // Sleep and wake, handed to the service on the control queue; without a system bus the
    // daemon serves without them.
    static auto power = PowerEvents::make(*dispatch, [queue, service](FanControlEvent event) {
        queue->sync([&] { service->handle(event); });
    });

    mainQueue->dispatchMain();
    exitNow(0);
}

}  // namespace calvane::helper
