// The background measuring engine: on its own serial queue it reads fans, temperatures,
// power, GPU figures and process counters every few seconds, turns power into idle-corrected
// budgets, steps the heat model and the spin-up detector and hands each Measurement to its
// owner. Commands are queued asynchronously and run in order.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "CalvaneCore/FanEventDetector.hpp"
#include "CalvaneCore/HeatModel.hpp"
#include "CalvaneCore/SMCSensorReader.hpp"
#include "Calvane/HeatMonitor/Measurement.hpp"
#include "Calvane/HeatMonitor/SamplerReaders.hpp"
#include "Platform/Dispatch/Dispatch.hpp"

namespace calvane {

class Sampler : public std::enable_shared_from_this<Sampler> {
public:
    using MeasurementHandler = std::function<void(const Measurement&)>;
    using EventEndedHandler = std::function<void(const FanEvent&)>;

    static constexpr double initialInterval = 5;
    static constexpr double heatTimeConstant = 60;
    static constexpr double fallPerRise = 0.55;
    static constexpr double idleCreep = 0.01;
    static constexpr double gpuBudgetAtFullBusy = 15;

    // Both handlers are called on the sampler's queue.
    static std::shared_ptr<Sampler> make(dispatch::Dispatch& dispatch, SamplerReaders readers,
                                         MeasurementHandler onMeasurement, EventEndedHandler onEventEnded);
    ~Sampler();
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    // Commands: each queues its work and returns at once.
    void start(double interval);
    void setInterval(double interval);
    void setRiseLevel(double riseLevel);
    void pause();
    void resume();
    void stop();

    const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }

    // The part of `watts` above the idle baseline `idle`, which it updates: the baseline
    // starts at min(seed, watts), follows any lower reading at once and creeps up by
    // 0.01 W a sample. Absent (baseline untouched) for an absent or implausible reading.
    static std::optional<double> aboveIdle(std::optional<double> watts, double seed, std::optional<double>& idle);
    // The GPU budget when no GPU power is known: 15 W scaled by the busy percentage.
    static std::optional<double> gpuBudgetFromBusy(std::optional<double> busy);

private:
    Sampler(dispatch::Dispatch& dispatch, SamplerReaders readers, MeasurementHandler onMeasurement,
            EventEndedHandler onEventEnded);
    void enqueue(std::function<void(Sampler&)> work);
    void schedule();
    void sample();
    void prepare();
    void pauseNow();
    Date timeAt(double uptime);

    dispatch::Dispatch& dispatch_;
    std::shared_ptr<dispatch::Queue> queue_;
    SamplerReaders readers_;
    MeasurementHandler onMeasurement_;
    EventEndedHandler onEventEnded_;
    std::shared_ptr<dispatch::TimerSource> timer_;
    double interval_ = initialInterval;
    bool isRunning_ = false;
    bool isPaused_ = false;
    std::unique_ptr<SMCSensorReader> smc_;
    std::unique_ptr<EnergySampler> energy_;
    bool isPrepared_ = false;
    HeatModel model_{heatTimeConstant};
    FanEventDetector detector_{0.15, 0.08, 30};
    std::optional<CounterSnapshot> previous_;
    std::optional<double> cpuIdleWatts_;
    std::optional<double> gpuIdleWatts_;
    // The wall clock and the uptime read together at the first sample after start and after
    // each pause. Sample times run on from it with the uptime only, so a step of the wall
    // clock never lengthens, shortens or holds open a spin-up.
    struct ClockAnchor {
        Date wall;
        double uptime;
    };
    std::optional<ClockAnchor> clockAnchor_;
};

}  // namespace calvane
