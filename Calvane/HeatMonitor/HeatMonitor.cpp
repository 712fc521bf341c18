#include "Calvane/HeatMonitor/HeatMonitor.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "Platform/ApplicationSupport/ApplicationSupport.hpp"
#include "Platform/Dispatch/Semaphore.hpp"

namespace calvane {

namespace {

// Stores `value` in `field`; true when it differs from what was there.
template <class T>
bool replace(T& field, T value) {
    if (field == value) return false;
    field = std::move(value);
    return true;
}

template <class T>
std::vector<T> firstOf(const std::vector<T>& list, std::size_t count) {
    return std::vector<T>(list.begin(), list.begin() + std::min(count, list.size()));
}

}  // namespace

// How one sampler's results reach the main thread. Made at each start; the generation tells
// the current sampler's measurements from those a previous one left queued.
struct HeatMonitor::SamplerLink {
    std::weak_ptr<HeatMonitor> monitor;
    std::shared_ptr<dispatch::Queue> mainQueue;
    uint64_t generation = 0;

    std::mutex mutex;
    bool collecting = false;  // the quit path takes closed spin-ups here instead of the main queue
    std::vector<FanEvent> collected;

    // A measurement the monitor no longer takes (it stopped, or a newer sampler replaced this
    // one) is dropped, but a spin-up that it ends is still stored, as one a pause closes is.
    void measured(const Measurement& m) {
        const bool ends = m.eventChange && m.eventChange->value == FanEventDetector::Change::ended;
        {
            std::lock_guard lock(mutex);
            if (collecting) {
                // The quit path stops the monitor before the main queue turns again.
                if (ends) collected.push_back(m.eventChange->event);
                return;
            }
        }
        mainQueue->async([weak = monitor, generation = generation, m, ends] {
            const auto self = weak.lock();
            if (!self) return;
            if (self->sampler_ && self->generation_ == generation)
                self->receive(m);
            else if (ends)
                self->eventEnded(m.eventChange->event, true);
        });
    }

    // Also from a sampler being stopped: the spin-up its pause closed is kept.
    void ended(const FanEvent& event) {
        {
            std::lock_guard lock(mutex);
            if (collecting) {
                collected.push_back(event);
                return;
            }
        }
        mainQueue->async([weak = monitor, event] {
            if (const auto self = weak.lock()) self->eventEnded(event, true);
        });
    }
};

NotificationPoster notificationPoster(NotificationCenter& center) {
    return [&center](const NotificationRequest& request, NotificationCenter::Completion completion) {
        center.add(request, std::move(completion));
    };
}

HeatMonitor::HeatMonitor(CalvaneSettings& settings, std::optional<std::filesystem::path> eventsURL,
                         HeatMonitorServices services, QObject* parent)
    : QObject(parent),
      settings_(settings),
      services_(std::move(services)),
      mainQueue_(services_.dispatch ? services_.dispatch->mainQueue() : nullptr),
      eventsURL_(std::move(eventsURL)),
      anchor_(this, [](HeatMonitor*) {}) {
    if (eventsURL_) {
        eventLog_ = loadSpinUps(*eventsURL_);
        events_ = eventLog_;
    }
}

HeatMonitor::~HeatMonitor() {
    anchor_.reset();  // work still queued for this monitor finds it gone
    removeSleepObservers();
    if (sampler_) {
        sampler_->pause();
        sampler_->stop();
    }
}

std::optional<std::filesystem::path> HeatMonitor::defaultEventsURL() {
    const auto folder = applicationsupport::applicationDirectory();
    if (!folder) return std::nullopt;
    return *folder / "SpinUps.json";
}

Date HeatMonitor::now() const {
    if (services_.now) return services_.now();
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return Date::fromUnixSeconds(std::chrono::duration<double>(sinceEpoch).count());
}

// MARK: - Sampling

void HeatMonitor::start() {
    if (sampler_ || !services_.dispatch) return;
    auto link = std::make_shared<SamplerLink>();
    link->monitor = anchor_;
    link->mainQueue = mainQueue_;
    link->generation = ++generation_;
    sampler_ = Sampler::make(
        *services_.dispatch, services_.makeReaders ? services_.makeReaders() : SamplerReaders{},
        [link](const Measurement& m) { link->measured(m); }, [link](const FanEvent& e) { link->ended(e); });
    link_ = std::move(link);
    sampler_->setRiseLevel(settings_.sensitivity().riseLevel());
    sampler_->start(isPanelVisible_ ? panelOpenInterval : panelClosedInterval);
    addSleepObservers();
    updateMenuBar();
}

void HeatMonitor::stop() {
    if (!sampler_) return;
    // The pause closes a running spin-up, which comes back through the link.
    sampler_->pause();
    sampler_->stop();
    sampler_.reset();
    link_.reset();
    latest_.reset();
    setFans({});
    setApps({});
    if (replace(hasMeasured_, false)) emit hasMeasuredChanged(false);
    updateMenuBar();
    removeSleepObservers();
}

void HeatMonitor::stopAndWait(double seconds) {
    if (!sampler_) return;
    const auto link = link_;
    {
        std::lock_guard lock(link->mutex);
        link->collecting = true;
    }
    auto paused = std::make_shared<dispatch::Semaphore>();
    sampler_->pause();
    sampler_->queue()->async([paused] { paused->signal(); });
    paused->wait(std::min(seconds, quitWait));

    std::vector<FanEvent> closed;
    {
        // A pause that comes later still hands its spin-up over through the main queue.
        std::lock_guard lock(link->mutex);
        link->collecting = false;
        closed.swap(link->collected);
    }
    stop();
    for (const auto& event : closed) eventEnded(event, true);
}

void HeatMonitor::addSleepObservers() {
    if (!services_.power) return;
    const auto onMain = [weak = std::weak_ptr<HeatMonitor>(anchor_), queue = mainQueue_](bool sleeping) {
        return [weak, queue, sleeping] {
            queue->async([weak, sleeping] {
                const auto self = weak.lock();
                if (!self || !self->sampler_) return;
                if (sleeping)
                    self->sampler_->pause();
                else
                    self->sampler_->resume();
            });
        };
    };
    sleepObservers_.push_back(services_.power->addObserver(PowerEvent::willSleep, onMain(true)));
    sleepObservers_.push_back(services_.power->addObserver(PowerEvent::didWake, onMain(false)));
}

void HeatMonitor::removeSleepObservers() {
    if (services_.power)
        for (const auto token : sleepObservers_) services_.power->removeObserver(token);
    sleepObservers_.clear();
}

void HeatMonitor::setPanelVisible(bool visible) {
    if (visible == isPanelVisible_) return;
    isPanelVisible_ = visible;
    emit isPanelVisibleChanged(visible);
    if (sampler_) sampler_->setInterval(visible ? panelOpenInterval : panelClosedInterval);
    if (visible) publish();
}

void HeatMonitor::receive(const Measurement& m) {
    latest_ = m;

    History::Point point;
    point.time = m.date;
    for (const auto& fan : m.fans) point.fanRPM = std::max(point.fanRPM, fan.rpm);
    point.fanLevel = level(m.fans);
    point.cpuTemperature = m.temperatures.cpu;
    point.systemWatts = m.power.systemWatts;
    for (std::size_t i = 0; i < std::min(historyApps, m.apps.size()); ++i)
        point.appHeat.emplace(m.apps[i].source.key, m.apps[i].heat);  // a repeated key keeps the first
    historyBuffer_.append(std::move(point));

    if (m.eventChange) {
        if (m.eventChange->value == FanEventDetector::Change::ended)
            eventEnded(m.eventChange->event, false);
        else
            recordStartedOrUpdated(m.eventChange->event, m);
    }
    trimEvents();
    updateMenuBar();
    if (isPanelVisible_) publish();
}

void HeatMonitor::publish() {
    ++publishCount_;
    if (replace(events_, eventLog_)) emit eventsChanged();
    if (replace(history_, historyBuffer_.points())) emit historyChanged();
    if (!latest_) return;
    setFans(latest_->fans);
    setTemperatures(latest_->temperatures);
    if (replace(power_, latest_->power)) emit powerChanged();
    if (replace(gpuUtilization_, latest_->gpuUtilization)) emit gpuUtilizationChanged();
    if (replace(sensors_, latest_->sensors)) emit sensorsChanged();
    setApps(firstOf(latest_->apps, publishedApps));
    if (latest_->interval > 0 && replace(hasMeasured_, true)) emit hasMeasuredChanged(true);
}

void HeatMonitor::updateMenuBar() {
    MenuBarState state(latest_ ? latest_->fans : std::vector<FanReading>{}, settings_.showsSpeedInMenuBar(),
                       services_.grouping);
    if (state == menuBar_) return;
    menuBar_ = std::move(state);
    if (onMenuBarChange_) onMenuBarChange_(menuBar_);
}

void HeatMonitor::applySettings() {
    if (sampler_) sampler_->setRiseLevel(settings_.sensitivity().riseLevel());
    updateMenuBar();
}

// MARK: - Observable setters

void HeatMonitor::setFans(std::vector<FanReading> fans) {
    if (replace(fans_, std::move(fans))) emit fansChanged();
}

void HeatMonitor::setTemperatures(TemperatureReading temperatures) {
    if (replace(temperatures_, temperatures)) emit temperaturesChanged();
}

void HeatMonitor::setPower(PowerReading power) {
    if (replace(power_, power)) emit powerChanged();
}

void HeatMonitor::setGpuUtilization(std::optional<double> gpuUtilization) {
    if (replace(gpuUtilization_, gpuUtilization)) emit gpuUtilizationChanged();
}

void HeatMonitor::setApps(std::vector<AppHeat> apps) {
    if (replace(apps_, std::move(apps))) emit appsChanged();
}

void HeatMonitor::setHistory(std::vector<History::Point> history) {
    if (replace(history_, std::move(history))) emit historyChanged();
}

void HeatMonitor::setEvents(std::vector<FanEvent> events) {
    if (replace(events_, std::move(events))) emit eventsChanged();
}

void HeatMonitor::setSensors(SensorStatus sensors) {
    if (replace(sensors_, sensors)) emit sensorsChanged();
}

void HeatMonitor::setHasMeasured(bool hasMeasured) {
    if (replace(hasMeasured_, hasMeasured)) emit hasMeasuredChanged(hasMeasured);
}

}  // namespace calvane
