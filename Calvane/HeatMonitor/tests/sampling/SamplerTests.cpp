/*
 * Drives the Sampler with fake processes, fans and GPU figures on a virtual clock, so that hours
 * or seconds pass only when a test advances it. Each sample reaches the fixture through a callback
 * that appends a Measurement, and a finished spin-up through a second one that appends a FanEvent;
 * the tests then inspect those lists. Work is queued, so a test has to run pending work or advance
 * the clock before it looks. The last test uses real threads instead, because niceness and timer
 * slack belong to the operating system.
 */
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <mutex>

#include "Calvane/HeatMonitor/Sampler.hpp"
#include "CalvaneCore/SystemProcesses.hpp"
#include "CalvaneCore/tests/SMCTestSupport.hpp"
#include "Platform/Dispatch/Semaphore.hpp"
#include "Platform/Dispatch/SystemDispatch.hpp"
#include "Platform/Dispatch/VirtualDispatch.hpp"

using namespace calvane;
using calvane::testing::flt;
using calvane::testing::MemoryKeySource;
using calvane::testing::ui8;

namespace {

// Processes whose CPU time grows by a fixed rate per second of uptime.
class FakeProcesses : public ProcessSource {
public:
    std::map<int32_t, double> coresByPid;  // busy cores per process
    CounterSnapshot snapshot(const std::map<int32_t, uint64_t>&, double uptime) override {
        CounterSnapshot s{uptime, {}};
        // The counter is a pure function of uptime: at 1.0 cores it grows by 2e9 ns between two
        // samples 2 s apart, which is one busy core. The start time stays 1, so a process id keeps
        // denoting the same process.
        for (const auto& [pid, cores] : coresByPid)
            s.processes[pid] = ProcessCounters{pid, 1, static_cast<uint64_t>(cores * uptime * 1e9), std::nullopt, 0};
        return s;
    }
    std::optional<std::string> listedCommand(int32_t) override { return std::nullopt; }
};

class FakeResolver : public SourceLookup {
public:
    std::set<int32_t> lastPrune;
    ResolvedProcess resolve(int32_t pid, uint64_t, const std::string&, const std::optional<std::string>&) override {
        // Process 0 stands for kernel_task and carries the real system key, which lets the tests
        // check where it is listed and where it is left out.
        if (pid == 0) return {HeatSource{std::string(SystemProcesses::kernelTaskKey), "kernel_task", {}, true}, "kernel_task"};
        const std::string name = "app" + std::to_string(pid);
        return {HeatSource{"com.example." + name, name, {}, false}, name};
    }
    void prune(const std::set<int32_t>& live) override { lastPrune = live; }
};

// One fan on a laptop: its speed is what the test sets.
std::shared_ptr<MemoryKeySource> oneFan(double rpm) {
    auto smc = std::make_shared<MemoryKeySource>();
    smc->set("FNum", ui8(1));
    smc->set("F0Ac", flt(rpm));
    smc->set("F0Mn", flt(1200));
    smc->set("F0Mx", flt(5000));
    smc->set("F0Tg", flt(rpm));
    return smc;
}

// The reader and callback lambdas capture this, so a fixture must stay where it was built. The
// sampler is declared last and is therefore released first, while the lists and the dispatch it
// uses still exist.
struct SamplerFixture {
    dispatch::VirtualDispatch dispatch{100};
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
    std::shared_ptr<SMCKeySource> smc;
    std::optional<double> busy;
    int smcOpens = 0;
    std::vector<Measurement> measurements;
    std::vector<FanEvent> ended;
    std::shared_ptr<Sampler> sampler;

    explicit SamplerFixture(std::shared_ptr<SMCKeySource> source = nullptr) : smc(std::move(source)) {
        SamplerReaders readers;
        readers.platform = HardwarePlatform::appleSilicon;
        readers.fanRest = FanRest::stops;
        readers.openSMC = [this] {
            // Counts attempts, including those that return null, so a repeated open would show.
            ++smcOpens;
            return smc;
        };
        readers.gpuUsage = [this] { return GPUUsage{{}, busy}; };
        readers.processes = processes;
        readers.resolver = resolver;
        readers.now = [this] { return Date{dispatch.now()}; };
        readers.uptime = [this] { return dispatch.now(); };
        sampler = Sampler::make(
            dispatch, readers, [this](const Measurement& m) { measurements.push_back(m); },
            [this](const FanEvent& e) { ended.push_back(e); });
    }
};

}  // namespace

TEST(Sampler, FirstSampleHasNoHeatSecondHasIntervalAndApps) {
    SamplerFixture f(oneFan(1500));
    f.processes->coresByPid = {{10, 1.0}, {0, 0.5}};
    f.sampler->start(2);
    f.dispatch.runPending();
    // Heat needs the difference between two counter snapshots, so the first sample can only set
    // the starting point: interval 0 and no apps.
    ASSERT_EQ(f.measurements.size(), 1u);
    EXPECT_EQ(f.measurements[0].interval, 0);
    EXPECT_TRUE(f.measurements[0].apps.empty());
    EXPECT_FALSE(f.measurements[0].eventChange);
    EXPECT_EQ(f.measurements[0].sensors, SensorStatus::available);
    f.dispatch.advance(2);
    ASSERT_EQ(f.measurements.size(), 2u);
    EXPECT_DOUBLE_EQ(f.measurements[1].interval, 2);
    ASSERT_EQ(f.measurements[1].apps.size(), 2u);  // kernel_task stays in the list
    EXPECT_EQ(f.resolver->lastPrune, (std::set<int32_t>{0, 10}));
    EXPECT_EQ(f.smcOpens, 1);  // readers open once, at the first sample
}

TEST(Sampler, SensorStatusFollowsTheSMC) {
    SamplerFixture none;
    none.sampler->start(5);
    none.dispatch.runPending();
    ASSERT_EQ(none.measurements.size(), 1u);
    EXPECT_EQ(none.measurements[0].sensors, SensorStatus::unavailable);
    EXPECT_TRUE(none.measurements[0].fans.empty());
    EXPECT_FALSE(none.measurements[0].power.systemWatts);
    none.dispatch.advance(5);
    EXPECT_EQ(none.smcOpens, 1);  // a failed open is not tried again

    // An SMC that opens but reports zero fans is a different status from one that cannot be
    // opened.
    SamplerFixture fanless(std::make_shared<MemoryKeySource>(MemoryKeySource{{"FNum", ui8(0)}}));
    fanless.sampler->start(5);
    fanless.dispatch.runPending();
    EXPECT_EQ(fanless.measurements.at(0).sensors, SensorStatus::noFans);
}

TEST(Sampler, TemperaturesMissingAtFirstAreFoundLater) {
    auto smc = oneFan(1500);
    smc->set("Tp01", flt(-40));  // the temperature keys fail during the first samples
    SamplerFixture f(smc);
    f.sampler->start(5);
    f.dispatch.runPending();
    f.dispatch.advance(10);
    smc->set("Tp01", flt(52));
    // Samples at 0, 5 and 10 s have met the bad reading. The next try is due a minute after the
    // last of them, by 70 s at the latest, so 55 s still shows nothing and 75 s shows 52.
    f.dispatch.advance(45);
    EXPECT_FALSE(f.measurements.back().temperatures.cpu) << "the quick tries are spent";
    f.dispatch.advance(20);
    EXPECT_EQ(f.measurements.back().temperatures.cpu, 52) << "tried again a minute after the last try";
}

TEST(Sampler, IntervalChangesAndResumeSampleAtOnce) {
    SamplerFixture f;
    f.sampler->start(5);
    f.dispatch.runPending();
    f.sampler->setInterval(5);  // same value: no extra sample
    f.dispatch.runPending();
    EXPECT_EQ(f.measurements.size(), 1u);
    f.sampler->setInterval(2);  // new value: one at once, then every 2 s
    f.dispatch.runPending();
    EXPECT_EQ(f.measurements.size(), 2u);
    // Two more samples at the new 2 s spacing bring the count from 2 to 4.
    f.dispatch.advance(4);
    EXPECT_EQ(f.measurements.size(), 4u);

    f.sampler->resume();  // not paused: nothing
    f.dispatch.runPending();
    EXPECT_EQ(f.measurements.size(), 4u);
    f.sampler->pause();
    f.dispatch.advance(10);
    EXPECT_EQ(f.measurements.size(), 4u);
    f.sampler->resume();
    f.dispatch.runPending();
    ASSERT_EQ(f.measurements.size(), 5u);
    EXPECT_EQ(f.measurements.back().interval, 0);  // heat starts again after a pause
    EXPECT_TRUE(f.measurements.back().apps.empty());

    f.sampler->stop();
    f.dispatch.advance(10);
    EXPECT_EQ(f.measurements.size(), 5u);
}

TEST(Sampler, PauseClosesARunningSpinUpOnce) {
    auto smc = oneFan(1200);
    SamplerFixture f(smc);
    f.processes->coresByPid = {{10, 2.0}, {0, 3.0}};
    f.sampler->setRiseLevel(0.15);
    f.sampler->start(2);
    f.dispatch.runPending();
    // The speed jumps by 3300 of the 3800 rpm between F0Mn and F0Mx, and the event starts on the
    // very next sample.
    smc->set("F0Ac", flt(4500));
    f.dispatch.advance(2);
    ASSERT_TRUE(f.measurements.back().eventChange);
    EXPECT_EQ(f.measurements.back().eventChange->value, FanEventDetector::Change::started);
    f.dispatch.advance(20);
    f.sampler->pause();
    // The second pause finds nothing left to close, so the event is reported once.
    f.sampler->pause();
    f.dispatch.runPending();
    ASSERT_EQ(f.ended.size(), 1u);
    ASSERT_FALSE(f.ended[0].culprits.empty());
    // kernel_task is the busier of the two, 3 cores against 2, yet it is not named as a culprit,
    // so app10 comes first.
    for (const auto& culprit : f.ended[0].culprits) EXPECT_NE(culprit.source.key, SystemProcesses::kernelTaskKey);
    EXPECT_EQ(f.ended[0].culprits[0].source.key, "com.example.app10");
}

TEST(Sampler, IdleBaselineAndBudgets) {
    std::optional<double> idle;
    // With no baseline yet, the 0.4 passed in seeds it. It has already crept up to 0.41 when the
    // result is taken: 3 - 0.41 = 2.59.
    EXPECT_NEAR(*Sampler::aboveIdle(3, 0.4, idle), 2.59, 1e-12);
    EXPECT_NEAR(*idle, 0.41, 1e-12);
    // A reading below the baseline becomes the new baseline at once, leaving nothing above idle.
    EXPECT_EQ(Sampler::aboveIdle(0.2, 0.4, idle), 0.0);
    EXPECT_EQ(*idle, 0.2);
    // Implausible readings give no result and must leave the learned baseline alone, or one bad
    // sample would distort the later ones.
    for (const double bad : {1000.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(Sampler::aboveIdle(bad, 0.4, idle));
        EXPECT_EQ(*idle, 0.2);
    }
    EXPECT_FALSE(Sampler::aboveIdle(std::nullopt, 0.4, idle));

    struct Case {
        std::optional<double> busy, budget;
    };
    // The budget is 0.15 per busy percent, so 40 gives 6. Values are held to 0 through 100 first:
    // 250 gives 15 and -1 gives 0. An absent or NaN figure gives no budget, which is not the same
    // as a budget of 0.
    const Case cases[] = {{250, 15}, {40, 6}, {-1, 0}, {0, 0}, {std::nullopt, std::nullopt},
                          {std::numeric_limits<double>::quiet_NaN(), std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(Sampler::gpuBudgetFromBusy(c.busy), c.budget);
}

TEST(Sampler, NonFiniteGPUBusyFigureIsAbsent) {
    SamplerFixture f;
    // The fake reader hands the NaN straight to the sampler, so the sampler has to reject it
    // itself; otherwise it could spread into the heat of the rows.
    f.busy = std::numeric_limits<double>::quiet_NaN();
    f.processes->coresByPid = {{10, 1.0}};
    f.sampler->start(2);
    f.dispatch.advance(2);
    ASSERT_EQ(f.measurements.size(), 2u);
    EXPECT_FALSE(f.measurements[1].gpuUtilization);
    for (const auto& row : f.measurements[1].apps) EXPECT_TRUE(std::isfinite(row.heat));
}

TEST(Sampler, ReleasedSamplerStopsTicking) {
    auto f = std::make_unique<SamplerFixture>();
    f->sampler->start(1);
    f->dispatch.runPending();
    std::weak_ptr<Sampler> weak = f->sampler;
    f->sampler.reset();
    // The scheduled ticks must not keep the sampler alive: once the last outside reference is
    // gone, advancing past five of them adds no measurement.
    f->dispatch.advance(5);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(f->measurements.size(), 1u);
}

TEST(Sampler, SamplesOnAUtilityThreadWhoseWakeUpsMayComeWithinTheLeeway) {
    auto main = std::make_shared<dispatch::AsioMainQueue>();
    dispatch::SystemDispatch dispatch(main);
    SamplerReaders readers;
    readers.now = [] { return Date{0}; };
    readers.uptime = [&] { return dispatch.now(); };
    const auto niceness = [] {
        errno = 0;
        // On Linux niceness is kept per thread, so asking by thread id gives the value of
        // whichever thread calls this.
        return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    };
    std::mutex mutex;
    std::vector<std::pair<int, long>> seen;  // niceness and timer slack at each sample
    dispatch::Semaphore third;
    auto sampler = Sampler::make(
        dispatch, readers,
        [&](const Measurement&) {
            std::lock_guard lock(mutex);
            // Both values describe the calling thread, so they have to be read inside the
            // callback, where the sample runs.
            seen.emplace_back(niceness(), static_cast<long>(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)));
            if (seen.size() == 3) third.signal();
        },
        [](const FanEvent&) {});
    sampler->start(0.1);  // a leeway of 10 ms
    ASSERT_TRUE(third.wait(10));
    sampler->stop();
    // An empty block run synchronously on the queue waits for a sample still in progress, so no
    // callback touches the local variables after this point.
    sampler->queue()->sync([] {});
    std::lock_guard lock(mutex);
    // Here niceness() runs on the test's own thread, the base from which the utility offset
    // counts; 19 is the highest niceness Linux allows.
    EXPECT_EQ(seen[2].first, std::min(niceness() + dispatch::SystemDispatch::utilityNiceness, 19));
    // Timer slack is in nanoseconds, so this is 10 ms, a tenth of the 0.1 s interval.
    EXPECT_EQ(seen[2].second, 10'000'000);
}
