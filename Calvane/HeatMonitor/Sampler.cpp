/*
 * Turns each timer tick into one measurement. Commands and ticks run on the same serial queue,
 * which is why the state they share has no lock. Heat and spin-ups come from the difference
 * between two snapshots, so the first sample, and the first after a pause, carries readings only.
 * Pausing and running are separate flags: the timer is set only while the sampler runs and is not
 * paused, whatever the order of the commands.
 */
#include "Calvane/HeatMonitor/Sampler.hpp"

#include <algorithm>
#include <cmath>

#include "CalvaneCore/SystemProcesses.hpp"

namespace calvane {
namespace {

double cpuIdleSeed(HardwarePlatform p) { return p == HardwarePlatform::appleSilicon ? 0.4 : 2.0; }
double gpuIdleSeed(HardwarePlatform p) { return p == HardwarePlatform::appleSilicon ? 0.05 : 0.3; }

}  // namespace

// The sampler must be owned by a shared pointer, because enqueue() calls shared_from_this(); the
// private constructor leaves this as the way to get one.
std::shared_ptr<Sampler> Sampler::make(dispatch::Dispatch& dispatch, SamplerReaders readers,
                                       MeasurementHandler onMeasurement, EventEndedHandler onEventEnded) {
    return std::shared_ptr<Sampler>(
        new Sampler(dispatch, std::move(readers), std::move(onMeasurement), std::move(onEventEnded)));
}

Sampler::Sampler(dispatch::Dispatch& dispatch, SamplerReaders readers, MeasurementHandler onMeasurement,
                 EventEndedHandler onEventEnded)
    : dispatch_(dispatch),
      queue_(dispatch.makeQueue("app.calvane.sampler", dispatch::QualityOfService::utility)),
      readers_(std::move(readers)),
      onMeasurement_(std::move(onMeasurement)),
      onEventEnded_(std::move(onEventEnded)) {}

Sampler::~Sampler() {
    if (timer_) timer_->cancel();
}

void Sampler::enqueue(std::function<void(Sampler&)> work) {
    // The work item holds the sampler until it has run.
    auto self = shared_from_this();
    queue_->async([self, work = std::move(work)] { work(*self); });
}

void Sampler::start(double interval) {
    enqueue([interval](Sampler& s) {
        s.interval_ = interval;
        s.isRunning_ = true;
        if (!s.isPaused_) s.schedule();
    });
}

void Sampler::setInterval(double interval) {
    enqueue([interval](Sampler& s) {
        // Setting the timer again would bring the next sample forward, so an unchanged interval
        // leaves it alone.
        if (interval == s.interval_) return;
        s.interval_ = interval;
        if (s.isRunning_ && !s.isPaused_) s.schedule();
    });
}

void Sampler::setRiseLevel(double riseLevel) {
    enqueue([riseLevel](Sampler& s) {
        s.detector_.riseLevel = riseLevel;
        // A rise level of 0.2 gives a fall level of 0.11.
        s.detector_.fallLevel = riseLevel * fallPerRise;
    });
}

void Sampler::pause() {
    enqueue([](Sampler& s) { s.pauseNow(); });
}

void Sampler::resume() {
    enqueue([](Sampler& s) {
        if (!s.isPaused_) return;
        s.isPaused_ = false;
        if (s.isRunning_) s.schedule();
    });
}

void Sampler::stop() {
    enqueue([](Sampler& s) {
        // Unlike a pause, stopping keeps the previous snapshot, the clock anchor and the
        // detector's state, and reports no spin-up as ended. A later start measures its first
        // difference across the gap.
        s.isRunning_ = false;
        if (s.timer_) {
            s.timer_->cancel();
            s.timer_.reset();
        }
    });
}

void Sampler::schedule() {
    if (timer_) timer_->cancel();
    auto timer = dispatch_.makeTimer(queue_);
    // The sampler owns the timer, so a strong reference in its handler would keep both alive for
    // good.
    std::weak_ptr<Sampler> weak = weak_from_this();
    timer->setEventHandler([weak] {
        if (auto self = weak.lock()) self->sample();
    });
    // A leeway of a tenth of the interval, in whole milliseconds.
    const double leewayMilliseconds = std::floor(interval_ * 100);
    // An interval of 5 s gives 500 ms, passed on as 0.5 s.
    timer->schedule(0, interval_, leewayMilliseconds / 1000);
    timer->activate();
    timer_ = std::move(timer);
}

void Sampler::pauseNow() {
    if (isPaused_) return;
    isPaused_ = true;
    if (timer_) {
        timer_->cancel();
        timer_.reset();
    }
    // Without a previous snapshot, the first sample after the pause cannot spread its counters
    // over the time asleep.
    previous_.reset();
    if (energy_) energy_->reset();
    // The end is dated on the old anchor, the one the spin-up's samples used, so this must come
    // before the anchor is dropped.
    if (auto ended = detector_.finish(timeAt(readers_.uptime()))) onEventEnded_(*ended);
    clockAnchor_.reset();  // taken again at the first sample after the wake
}

// The wall-clock date of the moment `uptime`, on the anchor.
Date Sampler::timeAt(double uptime) {
    // With an anchor of 12:00:00 at uptime 1000, uptime 1030 is 12:00:30 even if the clock was set
    // in between.
    if (!clockAnchor_) clockAnchor_ = ClockAnchor{readers_.now(), uptime};
    return clockAnchor_->wall.addingTimeInterval(uptime - clockAnchor_->uptime);
}

void Sampler::prepare() {
    if (isPrepared_) return;
    if (auto source = readers_.openSMC ? readers_.openSMC() : nullptr) {
        smc_ = std::make_unique<SMCSensorReader>(std::move(source), readers_.platform, readers_.fanRest, readers_.uptime);
    }
    if (readers_.platform == HardwarePlatform::appleSilicon && readers_.openEnergy) energy_ = readers_.openEnergy();
    // Set even when a source did not open, so opening is tried once and not at every sample.
    isPrepared_ = true;
}

std::optional<double> Sampler::aboveIdle(std::optional<double> watts, double seed, std::optional<double>& idle) {
    if (!watts || !std::isfinite(*watts) || *watts < 0 || *watts >= 1000) return std::nullopt;
    const double w = *watts;
    // With a seed of 0.4, a first reading of 5 W moves the baseline to 0.41 and gives 4.59 W. A
    // following 0.3 W pulls the baseline down to 0.3 and gives 0.
    const double base = idle ? *idle : std::min(seed, w);
    idle = std::min(base + idleCreep, w);
    return std::max(w - *idle, 0.0);
}

std::optional<double> Sampler::gpuBudgetFromBusy(std::optional<double> busy) {
    // A busy figure that is not a number says nothing.
    if (!busy || std::isnan(*busy)) return std::nullopt;
    if (*busy <= 0) return 0.0;
    // 40 percent gives 6 W; anything above 100 percent gives 15 W.
    return gpuBudgetAtFullBusy * std::min(*busy, 100.0) / 100;
}

void Sampler::sample() {
    prepare();
    Measurement m;
    const double uptime = readers_.uptime();
    m.date = timeAt(uptime);

    GPUUsage gpu = readers_.gpuUsage ? readers_.gpuUsage() : GPUUsage{};
    if (gpu.busyPercent && !std::isfinite(*gpu.busyPercent)) gpu.busyPercent.reset();
    CounterSnapshot snapshot = readers_.processes ? readers_.processes->snapshot(gpu.gpuTime, uptime)
                                                  : CounterSnapshot{uptime, {}};

    std::optional<PowerReading> energy = energy_ ? energy_->sample() : std::nullopt;
    const SMCPower smcPower = smc_ ? smc_->power() : SMCPower{};
    PowerReading power;
    power.systemWatts = smcPower.system;
    // Each figure falls back to the SMC on its own, so one missing from the energy reading does
    // not discard the other.
    power.cpuWatts = energy && energy->cpuWatts ? energy->cpuWatts : smcPower.cpu;
    power.gpuWatts = energy && energy->gpuWatts ? energy->gpuWatts : smcPower.gpu;
    if (energy) {
        power.aneWatts = energy->aneWatts;
        power.dramWatts = energy->dramWatts;
    }
    m.power = power.limitedToSystem();

    if (smc_) {
        m.fans = smc_->fans();
        m.temperatures = smc_->temperatures();
    }
    m.gpuUtilization = gpu.busyPercent;

    if (previous_) {
        // The budgets use the limited power, and the idle baselines move only in samples that have
        // a previous snapshot.
        const auto cpuBudget = aboveIdle(m.power.cpuWatts, cpuIdleSeed(readers_.platform), cpuIdleWatts_);
        auto gpuBudget = aboveIdle(m.power.gpuWatts, gpuIdleSeed(readers_.platform), gpuIdleWatts_);
        if (!gpuBudget) gpuBudget = gpuBudgetFromBusy(gpu.busyPercent);

        // Uses both the resolver and the scanner unchecked, so it may be called only under the
        // check below. A pid not in this snapshot goes in with start time 0 and an empty command.
        const auto resolve = [this, &snapshot](int32_t pid) {
            const auto it = snapshot.processes.find(pid);
            const bool known = it != snapshot.processes.end();
            return readers_.resolver->resolve(pid, known ? it->second.startTime : 0, known ? it->second.command : std::string(),
                                              readers_.processes->listedCommand(pid));
        };
        if (readers_.resolver && readers_.processes) {
            m.apps = model_.update(
                *previous_, snapshot, cpuBudget, gpuBudget, [&](int32_t pid) { return resolve(pid).source; },
                [&](int32_t pid) { return resolve(pid).name; });
        }
        std::vector<AppHeat> detectorApps;
        detectorApps.reserve(m.apps.size());
        // The kernel_task row stays in the measurement but is kept from the detector.
        std::copy_if(m.apps.begin(), m.apps.end(), std::back_inserter(detectorApps),
                     [](const AppHeat& row) { return row.source.key != SystemProcesses::kernelTaskKey; });
        m.interval = uptime - previous_->time;
        m.eventChange = detector_.update(m.date, m.fans, detectorApps, m.interval);
    }

    if (readers_.resolver) {
        std::set<int32_t> live;
        for (const auto& [pid, counters] : snapshot.processes) live.insert(pid);
        readers_.resolver->prune(live);
    }
    // Moved only now, because the interval needs the old snapshot and the lookups and the pruning
    // need the new one.
    previous_ = std::move(snapshot);

    m.sensors = !smc_ ? SensorStatus::unavailable : m.fans.empty() ? SensorStatus::noFans : SensorStatus::available;
    onMeasurement_(m);
}

}  // namespace calvane
