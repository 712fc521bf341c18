#include "Calvane/HeatMonitor/HeatMonitor.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

#include <QThread>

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

// The same for a value kept elsewhere too: it is copied only when it differs.
template <class T>
bool assign(T& field, const T& value) {
    if (field == value) return false;
    field = value;
    return true;
}

// The same for the first `count` elements of `list`.
template <class T>
bool assignFirst(std::vector<T>& field, const std::vector<T>& list, std::size_t count) {
    const auto end = list.begin() + static_cast<std::ptrdiff_t>(std::min(count, list.size()));
    if (std::equal(field.begin(), field.end(), list.begin(), end)) return false;
    field.assign(list.begin(), end);
    return true;
}

}  // namespace

// How one sampler's results reach the main thread. Made at each start; the generation tells
// the current sampler's measurements from those a previous one left queued.
struct HeatMonitor::SamplerLink : std::enable_shared_from_this<SamplerLink> {
    std::weak_ptr<HeatMonitor> monitor;
    std::shared_ptr<dispatch::Queue> mainQueue;
    uint64_t generation = 0;

    std::mutex mutex;
    // Ended spin-ups queued for the main thread and not yet stored there: the paths that
    // cannot wait for the main queue (quitting, going to sleep) take them from here.
    std::vector<FanEvent> inFlight;

    // A measurement the monitor no longer takes (it stopped, or a newer sampler replaced this
    // one) is dropped, but a spin-up that it ends is still stored, as one a pause closes is.
    void measured(const Measurement& m) {
        const bool ends = m.eventChange && m.eventChange->value == FanEventDetector::Change::ended;
        if (ends) send(m.eventChange->event);
        mainQueue->async([link = weak_from_this(), monitor = monitor, generation = generation, m, ends]() mutable {
            if (ends) landed(link, m.eventChange->event.id);
            const auto self = monitor.lock();
            if (!self) return;
            if (self->sampler_ && self->generation_ == generation)
                self->receive(std::move(m));  // the work item runs once
            else if (ends)
                self->eventEnded(m.eventChange->event, true);
        });
    }

    // Also from a sampler being stopped: the spin-up its pause closed is kept.
    void ended(const FanEvent& event) {
        send(event);
        mainQueue->async([link = weak_from_this(), monitor = monitor, event] {
            landed(link, event.id);
            if (const auto self = monitor.lock()) self->eventEnded(event, true);
        });
    }

    void send(const FanEvent& event) {
        std::lock_guard lock(mutex);
        inFlight.push_back(event);
    }

    // Work on the main queue holds the link weakly: a link gone with its sampler and its
    // monitor's start has nobody left to take spin-ups from it.
    static void landed(const std::weak_ptr<SamplerLink>& weak, const UUID& id) {
        const auto link = weak.lock();
        if (!link) return;
        std::lock_guard lock(link->mutex);
        std::erase_if(link->inFlight, [&](const FanEvent& e) { return e.id == id; });
    }

    std::vector<FanEvent> takeInFlight() {
        std::lock_guard lock(mutex);
        return std::exchange(inFlight, {});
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

std::vector<FanEvent> HeatMonitor::pauseAndTakeEnded(double seconds) {
    const auto link = link_;
    auto paused = std::make_shared<dispatch::Semaphore>();
    sampler_->pause();
    sampler_->queue()->async([paused] { paused->signal(); });
    paused->wait(seconds);
    // What a later pause hands over still comes through the main queue; storing a spin-up a
    // second time changes nothing.
    return link->takeInFlight();
}

void HeatMonitor::stopAndWait(double seconds) {
    if (!sampler_) return;
    const auto ended = pauseAndTakeEnded(std::min(seconds, quitWait));
    stop();
    for (const auto& event : ended) eventEnded(event, true);
}

void HeatMonitor::pauseForSleep() {
    if (!sampler_) return;
    for (const auto& event : pauseAndTakeEnded(sleepWait)) eventEnded(event, true);
}

void HeatMonitor::addSleepObservers() {
    if (!services_.power) return;
    const std::weak_ptr<HeatMonitor> weak = anchor_;
    // The sleep waits until the running spin-up is closed and stored, so that none spans it.
    // The notice normally comes on the monitor's own thread; from another one, that thread is
    // asked and waited for, as long as the pause itself may take.
    // (Waiting on another thread is bounded: the monitor's thread may be removing this very
    // observer and waiting for it to return.)
    sleepObservers_.push_back(services_.power->addObserver(PowerEvent::willSleep, [owner = thread(), weak, queue = mainQueue_] {
        if (QThread::currentThread() == owner) {
            if (const auto self = weak.lock()) self->pauseForSleep();
            return;
        }
        auto done = std::make_shared<dispatch::Semaphore>();
        queue->async([weak, done] {
            if (const auto self = weak.lock()) self->pauseForSleep();
            done->signal();
        });
        done->wait(sleepWait);
    }));
    sleepObservers_.push_back(services_.power->addObserver(PowerEvent::didWake, [weak, queue = mainQueue_] {
        queue->async([weak] {
            const auto self = weak.lock();
            if (self && self->sampler_) self->sampler_->resume();
        });
    }));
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

void HeatMonitor::receive(Measurement measurement) {
    latest_ = std::move(measurement);
    const Measurement& m = *latest_;

    History::Point point;
    point.time = m.date;
    for (const auto& fan : m.fans) point.fanRPM = std::max(point.fanRPM, fan.rpm);
    point.fanLevel = level(m.fans);
    point.cpuTemperature = m.temperatures.cpu;
    point.systemWatts = m.power.systemWatts;
    for (std::size_t i = 0; i < std::min(historyApps, m.apps.size()); ++i)
        point.appHeat.emplace(m.apps[i].source.key, m.apps[i].heat);  // a repeated key keeps the first
    historyBuffer_.append(std::move(point));
    ++unpublishedPoints_;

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
    publishing_ = true;
    publishChanges();
    publishing_ = false;
    emit published();
}

void HeatMonitor::publishChanges() {
    if (assign(events_, eventLog_)) emit eventsChanged();
    if (publishHistory()) {
        ++historyRevision_;
        emit historyChanged();
    }
    if (!latest_) return;
    if (assign(fans_, latest_->fans)) emit fansChanged();
    if (assign(temperatures_, latest_->temperatures)) emit temperaturesChanged();
    if (assign(power_, latest_->power)) emit powerChanged();
    if (assign(gpuUtilization_, latest_->gpuUtilization)) emit gpuUtilizationChanged();
    if (assign(sensors_, latest_->sensors)) emit sensorsChanged();
    if (assignFirst(apps_, latest_->apps, publishedApps)) emit appsChanged();
    if (latest_->interval > 0 && replace(hasMeasured_, true)) emit hasMeasuredChanged(true);
}

bool HeatMonitor::publishHistory() {
    const auto& points = historyBuffer_.points();
    const std::size_t added = std::exchange(unpublishedPoints_, 0);
    if (!historyMirrorsBuffer_ || added >= points.size()) {
        historyMirrorsBuffer_ = true;
        return assign(history_, points);
    }
    if (added == 0) return false;
    // Since the last publish the buffer took `added` points at its end and dropped the
    // oldest beyond its capacity: the published list does the same, without a full copy.
    const auto k = static_cast<std::ptrdiff_t>(added);
    const std::size_t dropped = history_.size() + added - points.size();
    const bool same = dropped == added && std::equal(history_.begin() + k, history_.end(), history_.begin()) &&
                      std::equal(points.end() - k, points.end(), history_.end() - k);
    if (same) return false;
    history_.insert(history_.end(), points.end() - k, points.end());
    history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(dropped));
    return true;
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
    historyMirrorsBuffer_ = false;  // the next publish compares the whole buffer
    if (!replace(history_, std::move(history))) return;
    ++historyRevision_;
    emit historyChanged();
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
