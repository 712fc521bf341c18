/*
 * Wires the application together from a set of replaceable services and takes it from launch to
 * exit. The constructor builds the settings, the monitor and fan control, and registers the quit
 * handler. The first launch step settles older copies and takes over the quit signals, and the
 * second shows the move alert, builds the status item and starts sampling, so they must be called
 * in that order and the second only after the first returned true. Menus, signals and the alert
 * all lead to terminate, which runs the shutdown steps once.
 */
#include "Calvane/CalvaneApp/AppDelegate.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <QPointer>
#include <QTabWidget>

#include "Calvane/CalvaneApp/SettingsWindow.hpp"
#include "Calvane/SettingsView/SettingsView.hpp"
#include "Calvane/CalvaneApp/StatusBarController.hpp"
#include "Calvane/FanControl/FanControl.hpp"
#include "Calvane/FanControlViews/FanControlSettings.hpp"
#include "Calvane/HeatMonitor/LocaleGrouping.hpp"
#include "Calvane/HeatMonitor/SystemSamplerReaders.hpp"
#include "Calvane/Panel/ApplicationTermination.hpp"
#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Defaults/UserDefaults.hpp"

namespace calvane {

// The services keep a pointer to `dispatch` and the fan control factory keeps a reference, so it
// must outlive both.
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
    // The defaults and power pointers are captured as they are now; replacing those fields later
    // does not reach the fan control made here.
    services.makeFanControl = [&dispatch, defaults = services.defaults, power = services.power] {
        auto fanServices = FanControlServices::forThisProcess(dispatch, defaults, true, power);
        // A root daemon is registered only from a location known to be writable and settled.
        fanServices.isTranslocatedOrReadOnly = [](const std::string& path) {
            return isTranslocatedReadOnlyOrUnknown(path);
        };
        return std::make_unique<FanControl>(std::move(fanServices));
    };
    // _Exit runs no static destructors or exit handlers and need not flush streams, so buffered
    // output is written out first.
    services.exit = [](int status) {
        std::cout.flush();
        std::fflush(nullptr);
        std::_Exit(status);
    };
    return services;
}

namespace {

// The settings' tabs: Fan Control whenever fan control is offered.
// Adds the Fan Control tab between General and About while fan control is offered.
void addFanControlTab(QTabWidget* tabs, FanControl& fanControl) {
    auto* section = new FanControlSettings(fanControl);
    // Compares what is offered with what is shown, so repeated signals neither add a second tab
    // nor remove a missing one. removeTab leaves the page alive, which lets the same section be
    // inserted again.
    const auto place = [tabs, section, &fanControl] {
        const bool offered = fanControl.setup().value != FanControl::Setup::unavailable;
        const int index = tabs->indexOf(section);
        if (offered && index < 0) tabs->insertTab(1, section, settingsTabIcon(QStringLiteral("fan")), QStringLiteral("Fan Control"));
        if (!offered && index >= 0) tabs->removeTab(index);
    };
    // As a child of the tabs the section is deleted with them even while it has no tab. It is
    // hidden so that it does not appear over the other pages meanwhile.
    section->setParent(tabs);
    section->hide();
    // Using the tabs as context ends the connection when they are destroyed, so the captured
    // pointers are not used afterwards. The direct call that follows sets the first state, which
    // no signal announces.
    QObject::connect(&fanControl, &FanControl::setupChanged, tabs, place);
    place();
}

}  // namespace

AppDelegate::AppDelegate(AppServices services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    // The settings and the notification centre are built before the monitor, which is given
    // references to them.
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
    if (services_.makeFanControl) fanControl_ = services_.makeFanControl();
    // The termination handler can outlast this object, so it holds a pointer that becomes null on
    // destruction.
    QPointer<AppDelegate> weak(this);
    setTerminationHandler([weak] {
        if (weak) weak->terminate();
    });
}

AppDelegate::~AppDelegate() { setTerminationHandler({}); }

bool AppDelegate::applicationWillFinishLaunching() {
    // The guard comes before anything else is started. When `exit` returns or is not set, the
    // false result tells the caller to stop.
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
            // The handler is set before activation, so a signal arriving at once finds it in
            // place.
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
    // Choosing Quit in the alert runs terminate before the call above returns. If `exit` comes
    // back, nothing may be built on the stopped monitor.
    if (terminating_) return;
    QPointer<AppDelegate> weak(this);
    statusBar_ = std::make_unique<StatusBarController>(*monitor_, fanControl_.get(), [weak] {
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
    // Set before the steps run, so a quit request made during shutdown returns at once instead of
    // repeating them.
    terminating_ = true;
    applicationWillTerminate();
    if (services_.exit) services_.exit(0);
}

void AppDelegate::applicationWillTerminate() {
    // Automatic again before the process ends, waiting at most a second for the daemon.
    if (fanControl_) fanControl_->shutdown();
    if (services_.shutdownFanControl) services_.shutdownFanControl();
    // Gives a running spin-up its end and stores it before the sampler stops.
    monitor_->stopAndWait();
}

void AppDelegate::showSettings() {
    // The window is built on first use and kept, so later calls only present it again.
    if (!settingsWindow_) {
        settingsWindow_ = std::make_unique<SettingsWindow>();
        auto* view = new SettingsView(*monitor_, SettingsServices::system());
        if (fanControl_) addFanControlTab(view, *fanControl_);
        settingsWindow_->setContent(view);
    }
    settingsWindow_->present();
}

}  // namespace calvane
