/*
 * Posts sleep and wake notices to a running monitor and judges it by how many samples it gathers
 * between them. checkSleepWake builds the monitor and walks through a chain of nested waits, each
 * storing a sample count in the shared SleepWakeRun. The last step stops the monitor and passes
 * the counts to reportSleepWake, which needs no monitor and prints through a CheckLog.
 */
#include "Calvane/DeveloperModes/SleepWakeCheck.hpp"

#include <climits>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>

#include <QTimer>

#include "Calvane/DeveloperModes/RefreshCheckRules.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Calvane/HeatMonitor/LocaleGrouping.hpp"
#include "Calvane/HeatMonitor/SystemSamplerReaders.hpp"
#include "Platform/Dispatch/ContinuousClock.hpp"
#include "Platform/Dispatch/Qt/ContinuousTimer.hpp"
#include "Platform/Dispatch/Qt/QtMainQueue.hpp"
#include "Platform/Power/PowerHub.hpp"

namespace calvane {
namespace {

// Everything the check keeps alive until the process ends.
struct SleepWakeRun {
    // Declared before the monitor and so destroyed after it, because the monitor is given a raw
    // pointer to it.
    std::unique_ptr<dispatch::Dispatch> dispatch = dispatch::makeQtDispatch();
    CalvaneSettings settings{nullptr};
    std::unique_ptr<HeatMonitor> monitor;
    SleepWakeCounts counts;
    std::size_t samples() const { return monitor->history().size(); }
};

// Runs `then` on the main thread once `seconds` have passed on the continuous clock (a plain
// timer when no such timer can be made).
void wait(double seconds, std::function<void()> then) {
    // `then` is passed on without being moved, so the fallback below still has it.
    if (dispatch::fireOnContinuousClock(dispatch::continuousSeconds(), seconds, then)) return;
    QTimer::singleShot(static_cast<int>(std::ceil(seconds * 1000)), Qt::PreciseTimer, std::move(then));
}

void post(PowerEvent event) { PowerHub::shared().post(event); }

}  // namespace

int reportSleepWake(const SleepWakeCounts& c, std::ostream& out) {
    // Differences of counts that went down (a history trimmed) show as negative numbers.
    const auto difference = [](std::size_t a, std::size_t b) {
        // The casts come before the subtraction: as unsigned values, 3 - 5 would wrap to a huge
        // number.
        return static_cast<long long>(a) - static_cast<long long>(b);
    };
    CheckLog log(out, "Sleep/wake check");
    // The labels already carry the counts, so the checks pass no `saw` function.
    log.check(c.awake >= 2, "samples while awake (" + std::to_string(c.awake) + " in 5 s)", {});
    log.check(c.asleepEnd == c.asleepStart,
              "no samples while asleep (" + std::to_string(difference(c.asleepEnd, c.asleepStart)) + " in 6 s)", {});
    log.check(c.wakeEnd > c.asleepEnd,
              "sampling resumes on wake (" + std::to_string(difference(c.wakeEnd, c.asleepEnd)) + " in 5 s)", {});
    const long long repeated = difference(c.final, c.repeatStart);
    // At one sample every 2 s, a single timer gives about three samples in 6.5 s; two timers would
    // give about six, above the upper bound.
    log.check(repeated >= 2 && repeated <= 5,
              "repeated sleep/wake leaves one timer (" + std::to_string(repeated) + " samples in 6.5 s)", {});
    return log.finish();
}

void checkSleepWake(std::function<void(int)> done) {
    auto run = std::make_shared<SleepWakeRun>();
    HeatMonitorServices services;
    services.dispatch = run->dispatch.get();
    services.makeReaders = [] { return makeSystemSamplerReaders(); };
    // The same hub that post() writes to, which is how the notices reach this monitor.
    services.power = &PowerHub::shared();
    services.grouping = localeDigitGrouping();
    run->monitor = std::make_unique<HeatMonitor>(run->settings, std::nullopt, std::move(services));
    run->monitor->setPanelVisible(true);
    run->monitor->start();
    // Every step captures `run` and `done` by value, so the pending timer keeps the monitor alive
    // between steps.
    wait(5, [run, done] {
        run->counts.awake = run->samples();
        post(PowerEvent::willSleep);
        // This second lets a sample already under way at the notice land before the baseline for
        // the asleep count is read.
        wait(1, [run, done] {
            run->counts.asleepStart = run->samples();
            wait(6, [run, done] {
                run->counts.asleepEnd = run->samples();
                post(PowerEvent::didWake);
                wait(5, [run, done] {
                    run->counts.wakeEnd = run->samples();
                    // Posted back to back, without a wait: a monitor that added a timer for each
                    // wake would sample at a multiple of the rate from here on.
                    post(PowerEvent::willSleep);
                    post(PowerEvent::willSleep);
                    post(PowerEvent::didWake);
                    post(PowerEvent::didWake);
                    run->counts.repeatStart = run->samples();
                    wait(6.5, [run, done] {
                        run->counts.final = run->samples();
                        run->monitor->stop();
                        done(reportSleepWake(run->counts, std::cout));
                    });
                });
            });
        });
    });
}

}  // namespace calvane
