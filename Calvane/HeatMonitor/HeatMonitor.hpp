// The application's central observable model, on the main thread: it owns the sampler while
// started, receives each measurement on the main queue, records the history and the spin-up
// log (kept in SpinUps.json), announces spin-ups, keeps the menu-bar state and republishes
// its observable properties while the panel is visible. Each property signals only when its
// value really changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QObject>

#include "Calvane/HeatMonitor/CalvaneSettings.hpp"
#include "Calvane/HeatMonitor/Measurement.hpp"
#include "Calvane/HeatMonitor/Sampler.hpp"
#include "Calvane/HeatMonitor/SamplerReaders.hpp"
#include "CalvaneCore/FanEvent.hpp"
#include "CalvaneCore/Formatters.hpp"
#include "CalvaneCore/History.hpp"
#include "CalvaneCore/StatusTexts.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"
#include "Platform/Power/PowerHub.hpp"

namespace calvane {

// Hands a notification to the desktop; the completion receives its error, on the main thread.
using NotificationPoster = std::function<void(const NotificationRequest&, NotificationCenter::Completion)>;

// Posts through `center`, which must outlive the poster. Clicks on the notifications reach
// the handler that the owner sets with `center.setActionHandler`.
NotificationPoster notificationPoster(NotificationCenter& center);

// What the monitor works with besides its settings.
struct HeatMonitorServices {
    dispatch::Dispatch* dispatch = nullptr;       // its main queue and the samplers' queues
    std::function<SamplerReaders()> makeReaders;  // a fresh set of readers for each start
    PowerHub* power = nullptr;                    // sleep and wake notices; none: not observed
    NotificationPoster notify;                    // none: the application cannot notify
    std::function<Date()> now;                    // the wall clock; empty: the system's
    DigitGrouping grouping;                       // of fan speeds in texts (the locale's)
};

class HeatMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasMeasured READ hasMeasured NOTIFY hasMeasuredChanged)
    Q_PROPERTY(bool isPanelVisible READ isPanelVisible WRITE setPanelVisible NOTIFY isPanelVisibleChanged)

public:
    static constexpr double panelOpenInterval = 2;
    static constexpr double panelClosedInterval = 5;
    static constexpr std::size_t historyCapacity = 300;
    static constexpr std::size_t historyApps = 5;
    static constexpr std::size_t publishedApps = 12;
    static constexpr double shortestSpinUp = 15;
    static constexpr double announcementAge = 20;
    static constexpr std::size_t keptEvents = 50;
    // The longest the quit path waits for the sampler to close a running spin-up.
    static constexpr double quitWait = 0.5;
    // The longest a will-sleep notice waits for the same (twice that when it comes from
    // another thread), well inside the 5 s that the system grants before it sleeps anyway.
    static constexpr double sleepWait = 1.5;

    using MenuBarHandler = std::function<void(const MenuBarState&)>;

    // Loads the spin-up log from `eventsURL` (none: no file is read or written). Nothing
    // samples yet. `settings` must outlive the monitor.
    HeatMonitor(CalvaneSettings& settings, std::optional<std::filesystem::path> eventsURL,
                HeatMonitorServices services, QObject* parent = nullptr);
    ~HeatMonitor() override;

    // "<the application's data folder>/SpinUps.json"; none without a data folder.
    static std::optional<std::filesystem::path> defaultEventsURL();

    // MARK: Sampling
    void start();
    void stop();
    // The quit path: gives the sampler up to `seconds` to close a running spin-up, stores it
    // and any other ended spin-up still on its way to the main thread, then stops.
    void stopAndWait(double seconds = quitWait);
    bool isStarted() const { return sampler_ != nullptr; }

    // A measurement, on the main thread (the sampler's path and the developer checks).
    void receive(Measurement m);
    // Hands the latest measurement to the observable properties, each change announced as it
    // is made, then announces `published`.
    void publish();
    // True while `publish` announces its changes: a view that follows several properties can
    // wait for `published` and update once.
    bool isPublishing() const { return publishing_; }
    void updateMenuBar();
    // After the user changed the menu-bar speed or the sensitivity.
    void applySettings();

    // MARK: Spin-up log
    // A finished spin-up: stored unless shorter than 15 s, then saved.
    void eventEnded(const FanEvent& event, bool publish);
    void notifyIfNeeded(const FanEvent& event, const Measurement& m);
    void trimEvents();
    // Removes every finished spin-up, saves and publishes.
    void clearSpinUps();
    void saveSpinUps();
    // Reads the log; an undecodable file is set aside. Called by the initializer.
    std::vector<FanEvent> loadSpinUps(const std::filesystem::path& url);

    // MARK: Observable properties
    const std::vector<FanReading>& fans() const { return fans_; }
    const TemperatureReading& temperatures() const { return temperatures_; }
    const PowerReading& power() const { return power_; }
    const std::optional<double>& gpuUtilization() const { return gpuUtilization_; }
    const std::vector<AppHeat>& apps() const { return apps_; }
    const std::vector<History::Point>& history() const { return history_; }
    // Changes whenever `history` does: views that keep what they drew from it compare this
    // instead of the whole list.
    uint64_t historyRevision() const { return historyRevision_; }
    const std::vector<FanEvent>& events() const { return events_; }
    SensorStatus sensors() const { return sensors_; }
    bool hasMeasured() const { return hasMeasured_; }
    bool isPanelVisible() const { return isPanelVisible_; }

    // Set by the status item when the popover will show and when it has closed.
    void setPanelVisible(bool visible);
    // Set directly by the developer modes' demonstration monitors.
    void setFans(std::vector<FanReading> fans);
    void setTemperatures(TemperatureReading temperatures);
    void setPower(PowerReading power);
    void setGpuUtilization(std::optional<double> gpuUtilization);
    void setApps(std::vector<AppHeat> apps);
    void setHistory(std::vector<History::Point> history);
    void setEvents(std::vector<FanEvent> events);
    void setHasMeasured(bool hasMeasured);
    void setSensors(SensorStatus sensors);

    // MARK: Plain state
    // The wall clock (the services' clock, else the system's): samples are dated by it and
    // views tell how long ago something happened against it.
    Date now() const;
    CalvaneSettings& settings() const { return settings_; }
    void setOnMenuBarChange(MenuBarHandler handler) { onMenuBarChange_ = std::move(handler); }
    int publishCount() const { return publishCount_; }
    const std::optional<Measurement>& latest() const { return latest_; }
    const MenuBarState& menuBar() const { return menuBar_; }
    const std::vector<FanEvent>& eventLog() const { return eventLog_; }
    const std::set<UUID>& notified() const { return notified_; }
    const std::optional<std::filesystem::path>& eventsURL() const { return eventsURL_; }
    // False once the log file could not be read or set aside: it is then never written.
    bool savesSpinUps() const { return savesSpinUps_; }

signals:
    void fansChanged();
    void temperaturesChanged();
    void powerChanged();
    void gpuUtilizationChanged();
    void appsChanged();
    void historyChanged();
    void eventsChanged();
    void sensorsChanged();
    void hasMeasuredChanged(bool hasMeasured);
    void isPanelVisibleChanged(bool visible);
    // After all of a publish's changes.
    void published();

private:
    struct SamplerLink;

    // Pauses the sampler and waits up to `seconds` for the pause to run; answers the ended
    // spin-ups still on their way to the main thread, among them the one the pause closed.
    std::vector<FanEvent> pauseAndTakeEnded(double seconds);
    // The will-sleep notice: the sampler pauses and the spin-up it closes is stored.
    void pauseForSleep();
    void addSleepObservers();
    void removeSleepObservers();
    void publishChanges();
    // Brings `history` up to the buffer; true when it changed.
    bool publishHistory();
    void recordStartedOrUpdated(const FanEvent& event, const Measurement& m);
    void upsert(const FanEvent& event);

    CalvaneSettings& settings_;
    HeatMonitorServices services_;
    std::shared_ptr<dispatch::Queue> mainQueue_;

    std::vector<FanReading> fans_;
    TemperatureReading temperatures_;
    PowerReading power_;
    std::optional<double> gpuUtilization_;
    std::vector<AppHeat> apps_;
    std::vector<History::Point> history_;
    uint64_t historyRevision_ = 0;
    std::vector<FanEvent> events_;
    SensorStatus sensors_ = SensorStatus::available;
    bool hasMeasured_ = false;

    MenuBarHandler onMenuBarChange_;
    int publishCount_ = 0;
    bool publishing_ = false;
    bool isPanelVisible_ = false;
    std::shared_ptr<Sampler> sampler_;
    std::shared_ptr<SamplerLink> link_;  // the current sampler's way back to the main thread
    uint64_t generation_ = 0;            // counts the samplers made
    std::optional<Measurement> latest_;
    History historyBuffer_{historyCapacity};
    std::size_t unpublishedPoints_ = 0;  // appended to the buffer since the last publish
    bool historyMirrorsBuffer_ = true;   // `history` held the buffer's points at that publish
    std::vector<FanEvent> eventLog_;
    // Finished spin-ups pushed out of the 50 by a running one, newest first: they come back
    // when that spin-up turns out too short to keep.
    std::vector<FanEvent> overflow_;
    std::set<UUID> notified_;
    MenuBarState menuBar_ = MenuBarState::initial();
    std::vector<PowerHub::ObserverToken> sleepObservers_;
    std::optional<std::filesystem::path> eventsURL_;
    bool savesSpinUps_ = true;
    Logger logger_{"app.calvane", "monitor"};
    // Lets work queued on the main thread find out whether the monitor still exists.
    std::shared_ptr<HeatMonitor> anchor_;
};

}  // namespace calvane
