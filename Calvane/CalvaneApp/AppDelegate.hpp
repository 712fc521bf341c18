// The running application: creates and owns the monitor, fan control, the status item, the
// settings window, the quit-signal sources and the notification delegate, and carries out
// the start-up and quit steps in their fixed order. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDBusConnection>
#include <QObject>

#include "Calvane/AppLocation/AppLocation.hpp"
#include "Calvane/CalvaneApp/NotificationDelegate.hpp"
#include "Calvane/HeatMonitor/CalvaneSettings.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Platform/Dispatch/Dispatch.hpp"

class QMessageBox;

namespace calvane {

class FanControl;
class LogindSleepWatcher;
class SettingsWindow;
class StatusBarController;

// What the application runs with; `forThisProcess` gives the real ones.
struct AppServices {
    dispatch::Dispatch* dispatch = nullptr;
    std::function<SamplerReaders()> makeReaders;
    PowerHub* power = nullptr;
    UserDefaults* defaults = nullptr;
    std::optional<std::filesystem::path> eventsURL;
    std::optional<std::string> bundleIdentifier;   // of the main bundle; none: no notifications
    std::optional<QDBusConnection> sessionBus;     // for notifications
    DigitGrouping grouping;
    LocationGuard guard;
    std::function<bool(QMessageBox&)> runAlert;    // none: modal
    // The application's fan control; none: the build or the test runs without it.
    std::function<std::unique_ptr<FanControl>()> makeFanControl;
    std::function<void()> shutdownFanControl;      // a further quit step of fan control (tests)
    std::function<void(int status)> exit;          // ends the process

    static AppServices forThisProcess(dispatch::Dispatch& dispatch);
};

class AppDelegate : public QObject {
    Q_OBJECT

public:
    explicit AppDelegate(AppServices services, QObject* parent = nullptr);
    ~AppDelegate() override;

    // The older-copy guard and the quit signals; false when this copy has ended (status 0).
    bool applicationWillFinishLaunching();
    // The move alert, the status item, the notification delegate and sampling.
    void applicationDidFinishLaunching();
    // The quit steps: fan control back to automatic, the monitor stopped, then the exit.
    // Runs once, whatever asks for it (menus, signals, the alert).
    void terminate();
    void showSettings();

    HeatMonitor& monitor() { return *monitor_; }
    FanControl* fanControl() const { return fanControl_.get(); }
    StatusBarController* statusBar() const { return statusBar_.get(); }
    SettingsWindow* settingsWindow() const { return settingsWindow_.get(); }
    NotificationDelegate& notificationDelegate() { return notificationDelegate_; }
    NotificationCenter* notificationCenter() const { return notificationCenter_.get(); }
    bool isTerminating() const { return terminating_; }

private:
    void applicationWillTerminate();

    AppServices services_;
    std::unique_ptr<CalvaneSettings> settings_;
    std::unique_ptr<NotificationCenter> notificationCenter_;
    std::unique_ptr<HeatMonitor> monitor_;
    std::unique_ptr<FanControl> fanControl_;
    std::unique_ptr<StatusBarController> statusBar_;
    std::unique_ptr<SettingsWindow> settingsWindow_;
    std::vector<std::shared_ptr<dispatch::SignalSource>> terminationSources_;
    NotificationDelegate notificationDelegate_;
    bool terminating_ = false;
};

}  // namespace calvane
