#include "Calvane/CalvaneApp/AppDelegate.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <QPointer>

#include "Calvane/CalvaneApp/SettingsWindow.hpp"
#include "Calvane/CalvaneApp/StatusBarController.hpp"
#include "Calvane/HeatMonitor/LocaleGrouping.hpp"
#include "Calvane/HeatMonitor/SystemSamplerReaders.hpp"
#include "Calvane/Panel/ApplicationTermination.hpp"
#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Defaults/UserDefaults.hpp"

namespace calvane {

AppServices AppServices::forThisProcess(dispatch::Dispatch& dispatch) {
    AppServices services;
    services.dispatch = &dispatch;
    services.makeReaders = [] { return makeSystemSamplerReaders(); };
    services.power = &PowerHub::shared();
    services.defaults = &UserDefaults::standard();
    services.eventsURL = HeatMonitor::defaultEventsURL();
    if (const auto bundle = Bundle::main()) services.bundleIdentifier = bundle->bundleIdentifier();
    services.sessionBus = QDBusConnection::sessionBus();
    services.grouping = localeDigitGrouping();
    services.guard = LocationGuard::forThisProcess();
    services.exit = [](int status) {
        std::cout.flush();
        std::fflush(nullptr);
        std::_Exit(status);
    };
    return services;
}

AppDelegate::AppDelegate(AppServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    settings_ = std::make_unique<CalvaneSettings>(services_.defaults);
    HeatMonitorServices monitorServices;
    monitorServices.dispatch = services_.dispatch;
    monitorServices.makeReaders = services_.makeReaders;
    monitorServices.power = services_.power;
    monitorServices.grouping = services_.grouping;
    // Only a program with a bundle identifier may post notifications.
    if (services_.bundleIdentifier && services_.sessionBus) {
        notificationCenter_ = std::make_unique<NotificationCenter>(*services_.sessionBus, QStringLiteral("Calvane"));
        monitorServices.notify = notificationPoster(*notificationCenter_);
    }
    monitor_ = std::make_unique<HeatMonitor>(*settings_, services_.eventsURL, std::move(monitorServices));
    QPointer<AppDelegate> weak(this);
    setTerminationHandler([weak] {
        if (weak) weak->terminate();
    });
}

AppDelegate::~AppDelegate() { setTerminationHandler({}); }

bool AppDelegate::applicationWillFinishLaunching() {
    if (!services_.guard.replaceOlderCopies()) {
        if (services_.exit) services_.exit(0);
        return false;
    }
    // SIGTERM (and Ctrl-C's SIGINT) quit in order: the sources keep the signals from ending
    // the process and deliver them on the main queue.
    terminationSources_.clear();
    if (services_.dispatch) {
        QPointer<AppDelegate> weak(this);
        for (const int signal : {SIGTERM, SIGINT}) {
            auto source = services_.dispatch->makeSignalSource(signal, services_.dispatch->mainQueue());
            if (!source) continue;
            source->setEventHandler([weak] {
                if (weak) weak->terminate();
            });
            source->activate();
            terminationSources_.push_back(std::move(source));
        }
    }
    return true;
}

void AppDelegate::applicationDidFinishLaunching() {
    offerMoveToApplications(services_.guard, services_.runAlert);
    if (terminating_) return;
    QPointer<AppDelegate> weak(this);
    statusBar_ = std::make_unique<StatusBarController>(*monitor_, fanControl_, [weak] {
        if (weak) weak->showSettings();
    });
    if (services_.bundleIdentifier && notificationCenter_) {
        notificationDelegate_.setOnOpen([weak] {
            if (weak && weak->statusBar_) weak->statusBar_->showPanel();
        });
        notificationDelegate_.install(*notificationCenter_, services_.dispatch->mainQueue());
    }
    monitor_->start();
}

void AppDelegate::terminate() {
    if (terminating_) return;
    terminating_ = true;
    applicationWillTerminate();
    if (services_.exit) services_.exit(0);
}

void AppDelegate::applicationWillTerminate() {
    if (services_.shutdownFanControl) services_.shutdownFanControl();
    // Gives a running spin-up its end and stores it before the sampler stops.
    monitor_->stopAndWait();
}

void AppDelegate::showSettings() {
    if (!settingsWindow_) settingsWindow_ = std::make_unique<SettingsWindow>();
    settingsWindow_->present();
}

}  // namespace calvane
