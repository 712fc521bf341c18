// A heat monitor on virtual time for tests: fake readers (one fan whose speed the test sets,
// one busy process), an in-memory defaults store, a private sleep/wake hub, a notification
// spy and a spin-up log in a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "CalvaneCore/SMCValue.hpp"
#include "Platform/Dispatch/VirtualDispatch.hpp"
#include "Platform/Files/Files.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Testing/QtTesting.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

namespace calvane::test {

// An SMC with one fan (1200 to 6000 RPM) at the speed the test sets.
class FakeSMC : public SMCKeySource {
public:
    std::atomic<double> rpm{0};

    std::optional<SMCValue> value(uint32_t code) override {
        const std::string key = SMCDecoding::string(code);
        if (key == "FNum") return SMCValue{"ui8 ", {1}};
        const std::map<std::string, double> speeds{{"F0Ac", rpm.load()}, {"F0Mn", 1200}, {"F0Mx", 6000}, {"F0Tg", rpm.load()}};
        const auto it = speeds.find(key);
        if (it == speeds.end()) return std::nullopt;
        return SMCValue{"flt ", *SMCEncoding::encode(it->second, "flt ", 4)};
    }
    std::vector<uint32_t> allKeys() override {
        std::vector<uint32_t> keys;
        for (const char* key : {"FNum", "F0Ac", "F0Mn", "F0Mx", "F0Tg"}) keys.push_back(SMCDecoding::fourCharCode(key));
        return keys;
    }
};

// One process that burns a core all the time, billed to "Builder".
class FakeProcesses : public ProcessSource, public SourceLookup {
public:
    CounterSnapshot snapshot(const std::map<int32_t, uint64_t>&, double uptime) override {
        CounterSnapshot s{uptime, {}};
        s.processes[42] = ProcessCounters{42, 7, static_cast<uint64_t>(uptime * 1e9), std::nullopt, 0};
        return s;
    }
    std::optional<std::string> listedCommand(int32_t) override { return std::nullopt; }
    ResolvedProcess resolve(int32_t, uint64_t, const std::string&, const std::optional<std::string>&) override {
        return {HeatSource{"com.example.Builder", "Builder", std::nullopt, false}, "Builder"};
    }
    void prune(const std::set<int32_t>&) override {}
};

inline constexpr double clockBase = 800'000'000;  // the wall clock at virtual time 0

// A main queue whose work waits until the test turns it, as that of a main thread that is
// busy quitting or going to sleep. Other threads may then run the samplers' queues.
class HeldMainQueue : public dispatch::Queue {
public:
    const std::string& label() const override { return label_; }
    void async(dispatch::Work work) override {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    void asyncAfter(double, dispatch::Work work) override { async(std::move(work)); }
    bool isCurrent() const override { return false; }
    // Runs what waits, and what that queues, on the calling thread.
    void turn() {
        for (;;) {
            std::vector<dispatch::Work> work;
            {
                std::lock_guard lock(mutex_);
                work.swap(work_);
            }
            if (work.empty()) return;
            for (auto& w : work) w();
        }
    }

protected:
    void syncWork(const dispatch::Work& work) override { work(); }

private:
    std::string label_ = "main";
    std::mutex mutex_;
    std::vector<dispatch::Work> work_;
};

// The virtual dispatch with a held main queue.
class HeldMainDispatch : public dispatch::Dispatch {
public:
    explicit HeldMainDispatch(dispatch::VirtualDispatch& inner) : inner_(inner) {}
    using dispatch::Dispatch::makeQueue;
    std::shared_ptr<dispatch::Queue> makeQueue(std::string label, dispatch::QualityOfService qos) override {
        return inner_.makeQueue(std::move(label), qos);
    }
    std::shared_ptr<dispatch::Queue> mainQueue() override { return main; }
    std::shared_ptr<dispatch::TimerSource> makeTimer(std::shared_ptr<dispatch::Queue> queue) override {
        return inner_.makeTimer(std::move(queue));
    }
    std::shared_ptr<dispatch::SignalSource> makeSignalSource(int signal, std::shared_ptr<dispatch::Queue> queue) override {
        return inner_.makeSignalSource(signal, std::move(queue));
    }
    double now() const override { return inner_.now(); }
    void sleep(double seconds) override { inner_.sleep(seconds); }

    const std::shared_ptr<HeldMainQueue> main = std::make_shared<HeldMainQueue>();

private:
    dispatch::VirtualDispatch& inner_;
};

class HeatMonitorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureCoreApplication(); }

    HeatMonitorServices services(bool canNotify = true) {
        HeatMonitorServices s;
        s.dispatch = holdsMainQueue ? static_cast<dispatch::Dispatch*>(&heldDispatch) : &dispatch;
        s.makeReaders = [this] {
            ++readerSets;
            SamplerReaders r;
            r.openSMC = [this] { return smc; };
            r.gpuUsage = [this] {
                ++samples;
                if (duringSample) std::exchange(duringSample, {})();
                return GPUUsage{};
            };
            r.processes = processes;
            r.resolver = processes;
            r.now = [this] { return wallClock(); };
            r.uptime = [this] { return dispatch.now(); };
            return r;
        };
        s.power = &hub;
        if (canNotify)
            s.notify = [this](const NotificationRequest& request, NotificationCenter::Completion completion) {
                posted.push_back(request);
                completion(postError);
            };
        s.now = [this] { return wallClock(); };
        return s;
    }

    std::unique_ptr<HeatMonitor> make(std::optional<std::filesystem::path> url = std::nullopt, bool canNotify = true) {
        return std::make_unique<HeatMonitor>(settings, std::move(url), services(canNotify));
    }

    Date wallClock() const { return Date{clockBase + dispatch.now() + clockStep}; }

    // Runs `work` on this thread while another thread runs the samplers' queues (and not the
    // held main queue) once the work waits on them: when it has queued the sampler's pause and
    // the signal it waits for.
    void whileTheSamplerRuns(const std::function<void()>& work) {
        std::atomic<bool> done{false};
        const std::size_t before = dispatch.pendingCount();
        std::thread samplerThread([this, &done, before] {
            while (!done && dispatch.pendingCount() < before + 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!done) dispatch.runPending();
        });
        work();
        done = true;
        samplerThread.join();
    }
    void turnMainQueue() { heldDispatch.main->turn(); }

    // Starts `monitor` and runs it to virtual time 50: a spin-up opened at 5, the fans fell at
    // 25, and the sample due at 55 closes it.
    void startUntilTheNextSampleEndsASpinUp(HeatMonitor& monitor) {
        smc->rpm = 4000;
        monitor.start();
        dispatch.advance(20);
        smc->rpm = 1200;
        dispatch.advance(30);
    }

    // The log file's text, or "<none>".
    std::string file() const { return file(eventsPath); }
    static std::string file(const std::filesystem::path& path) {
        const auto result = files::readFile(path);
        return std::holds_alternative<std::string>(result) ? std::get<std::string>(result) : "<none>";
    }

    std::vector<std::string> errors() const {
        std::vector<std::string> messages;
        for (const auto& e : log.entries())
            if (e.subsystem == "app.calvane" && e.category == "monitor" && e.level == LogLevel::error) messages.push_back(e.message);
        return messages;
    }

    dispatch::VirtualDispatch dispatch{1000};
    HeldMainDispatch heldDispatch{dispatch};
    bool holdsMainQueue = false;  // monitors made from now on get the held main queue
    double clockStep = 0;         // how far the wall clock has been set away from virtual time
    UserDefaults defaults;
    CalvaneSettings settings{&defaults};
    PowerHub hub;
    std::shared_ptr<FakeSMC> smc = std::make_shared<FakeSMC>();
    std::shared_ptr<FakeProcesses> processes = std::make_shared<FakeProcesses>();
    int samples = 0;      // readings taken by any sampler
    int readerSets = 0;   // samplers made
    std::function<void()> duringSample;  // run once inside the next sample, on the sampler's queue
    std::vector<NotificationRequest> posted;
    std::optional<NotificationError> postError;
    TemporaryFolder folder;
    std::filesystem::path eventsPath = folder.path() / "Calvane" / "SpinUps.json";
    LogCapture log;
};

// A fan at `rpm` of 1200 to 6000.
inline FanReading fan(double rpm) { return FanReading{0, rpm, 1200, 6000, rpm, false, std::nullopt}; }

inline AppHeat app(const std::string& name, double heat) {
    AppHeat a;
    a.source = HeatSource{"com.example." + name, name, std::nullopt, false};
    a.heat = heat;
    a.watts = heat;
    return a;
}

inline Measurement measurement(double at, std::vector<FanReading> fans = {}, double interval = 5) {
    Measurement m;
    m.date = Date{clockBase + at};
    m.interval = interval;
    m.fans = std::move(fans);
    return m;
}

// A spin-up with a fixed id `n`, from `start` to `end` seconds (running without an end).
inline FanEvent spinUp(int n, double start, std::optional<double> end = std::nullopt,
                       std::vector<Culprit> culprits = {}) {
    FanEvent e;
    e.id.bytes[15] = static_cast<uint8_t>(n);
    e.id.bytes[14] = static_cast<uint8_t>(n >> 8);
    e.start = Date{clockBase + start};
    if (end) e.end = Date{clockBase + *end};
    e.peakRPM = 3000;
    e.peakLevel = 0.375;
    e.culprits = std::move(culprits);
    return e;
}

inline Culprit builder(double share = 0.426) {
    return Culprit{HeatSource{"com.example.Builder", "Builder", std::nullopt, false}, share, 12};
}

inline Measurement withChange(Measurement m, FanEventDetector::Change::Case change, FanEvent event) {
    m.eventChange = FanEventDetector::Change{change, std::move(event)};
    return m;
}

}  // namespace calvane::test
