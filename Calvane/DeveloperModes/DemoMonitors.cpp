/*
 * Builds heat monitors filled with fixed, invented figures, so that a panel can be drawn with
 * nothing being sampled. The Intel and desktop variants start from the busy monitor and overwrite
 * what differs, so whatever they leave alone keeps its busy value. One moment is read from the
 * clock for each monitor and handed down to its history, its events and its own clock, which keeps
 * all times relative to the same instant. The app constants supply the keys that tie rows, history
 * and events together.
 */
#include "Calvane/DeveloperModes/DemoMonitors.hpp"

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "Calvane/HeatMonitor/LocaleGrouping.hpp"
#include "CalvaneCore/History.hpp"

namespace calvane {
namespace {

constexpr int historyPoints = 150;

HeatSource app(std::string key, std::string name, std::string bundlePath) {
    return {std::move(key), std::move(name), std::move(bundlePath), false};
}
// A system group has no bundle to point to, so its path stays empty and the last field is true.
HeatSource systemGroup(std::string key, std::string name) { return {std::move(key), std::move(name), std::nullopt, true}; }

// App rows, history points and event causes all take their source or key from these constants, so
// a key changed here changes in all three; quietApps() also finds Xcode by its key.
const HeatSource xcode = app("com.apple.dt.Xcode", "Xcode", "/Applications/Xcode.app");
const HeatSource chrome = app("com.google.Chrome", "Google Chrome", "/Applications/Google Chrome.app");
const HeatSource windowServer = systemGroup("system:windowserver", "WindowServer");
const HeatSource spotlight = systemGroup("system:spotlight", "Spotlight Indexing");
const HeatSource music = app("com.apple.Music", "Music", "/System/Applications/Music.app");

// The shares are written out, not computed: each is the row's fourth figure over that column's sum
// of 27.3, as in 15.2 / 27.3 = 0.56 for Xcode. Changing one load therefore means redoing every
// share. Xcode's processes add up to its row (4.1 + 1.2 + 0.5 = 5.8), while those of Chrome cover
// only part of theirs (1.7 of 1.9).
std::vector<AppHeat> busyApps() {
    return {
        {xcode, 5.8, 0.02, 16.9, 15.2, 0.56,
         {{101, "compile-worker", 4.1, 0, 11.8, true}, {102, "Xcode", 1.2, 0.02, 3.9, true},
          {103, "CodeIndexService", 0.5, 0, 1.2, true}}},
        {chrome, 1.9, 0.11, 6.8, 7.1, 0.26,
         {{201, "Google Chrome Helper (Renderer)", 1.3, 0, 4.2, true},
          {202, "Google Chrome Helper (GPU)", 0.4, 0.11, 2.1, true}}},
        {windowServer, 0.6, 0.2, 2.9, 3.0, 0.11, {}},
        {spotlight, 0.4, 0, 1.1, 1.2, 0.04, {}},
        {music, 0.1, 0.01, 0.7, 0.8, 0.03, {}},
    };
}

// 150 points, 4 s apart, the last one at `now`; `fill` sets everything but the time of
// point i, with x = i / 149.
std::vector<History::Point> history(Date now, const std::function<void(int i, double x, History::Point&)>& fill) {
    History buffer(HeatMonitor::historyCapacity);
    for (int i = 0; i < historyPoints; ++i) {
        History::Point point;
        // Point 0 lies 4 * (0 - 149) = -596 s from now and point 149 at now itself, so times
        // ascend as the points are appended.
        point.time = now.addingTimeInterval(4.0 * (i - (historyPoints - 1)));
        fill(i, double(i) / (historyPoints - 1), point);
        buffer.append(std::move(point));
    }
    return buffer.points();
}

std::vector<History::Point> busyHistory(Date now) {
    return history(now, [](int i, double x, History::Point& p) {
        // A logistic rise centred on x = 0.55: s is about 0.001 at the first point and 0.995 at
        // the last. The curves so end near the present readings set in busy(), for example 48 + 30
        // * 0.995 = 77.9 beside 78.4 degrees. At point 60 s is about 0.15, so the fan speed steps
        // from 0 to about 1,700.
        const double s = 1 / (1 + std::exp(-12 * (x - 0.55)));
        // The fans stay still for the first 60 points.
        p.fanRPM = i < 60 ? 0 : 1350 + 2400 * s;
        p.fanLevel = 0.6 * s;
        p.cpuTemperature = 48 + 30 * s;
        p.systemWatts = 18 + 30 * s;
        p.appHeat = {{xcode.key, 1 + 14 * s},
                     {chrome.key, 5 + 2 * std::sin(9 * x)},
                     {windowServer.key, 2.5 + 0.5 * std::cos(7 * x)},
                     {spotlight.key, 1.2}};
    });
}

std::vector<FanEvent> busyEvents(Date now) {
    // Without an end time the event is still running; its peak of 3867 matches the second fan's
    // speed in busy().
    FanEvent running{UUID::random(), now.addingTimeInterval(-230), std::nullopt, 3867, 0.57,
                     {{xcode, 0.58, 12.1}, {chrome, 0.27, 5.6}, {windowServer, 0.09, 1.9}}};
    // Lasted 500 s and ended 6,900 s ago, well before the first history point.
    FanEvent finished{UUID::random(), now.addingTimeInterval(-7400), now.addingTimeInterval(-6900), 4910, 0.84,
                      {{chrome, 0.71, 14.2}, {windowServer, 0.18, 3.6}}};
    return {std::move(running), std::move(finished)};
}

// Nothing is stored, nothing samples, no spin-up log.
DemoMonitor makeMonitor(Date now) {
    DemoMonitor demo;
    demo.settings = std::make_unique<CalvaneSettings>(nullptr);
    HeatMonitorServices services;
    // The clock is frozen at the given moment, so the figures do not age however late the panel is
    // drawn.
    services.now = [now] { return now; };
    services.grouping = localeDigitGrouping();
    // The monitor refers to the settings object, which lives on the heap; returning or moving the
    // DemoMonitor leaves its address unchanged.
    demo.monitor = std::make_unique<HeatMonitor>(*demo.settings, std::nullopt, std::move(services));
    return demo;
}

DemoMonitor busy(Date now) {
    DemoMonitor demo = makeMonitor(now);
    HeatMonitor& m = *demo.monitor;
    m.setFans({{0, 3583, 1350, 5349, 3568, false, std::nullopt}, {1, 3867, 1350, 5777, 3853, false, std::nullopt}});
    m.setTemperatures({78.4, 61.2});
    m.setPower({48.2, 21.7, 6.4, std::nullopt, std::nullopt});
    m.setGpuUtilization(34);
    m.setApps(busyApps());
    m.setHistory(busyHistory(now));
    m.setEvents(busyEvents(now));
    // No sampling pass runs that could set this, so it is set by hand.
    m.setHasMeasured(true);
    return demo;
}

// The busy apps without Xcode, at a tenth of their load, shares recomputed; every process
// counts as measured.
std::vector<AppHeat> quietApps() {
    std::vector<AppHeat> apps;
    double total = 0;
    for (AppHeat a : busyApps()) {
        if (a.source.key == xcode.key) continue;
        a.cpuCores *= 0.1;
        a.watts *= 0.1;
        a.heat *= 0.1;
        for (auto& p : a.processes) {
            p.cpuCores *= 0.1;
            p.watts *= 0.1;
            p.isMeasured = true;
        }
        total += a.heat;
        apps.push_back(std::move(a));
    }
    // Needs the complete total, hence a second pass: the remaining heats sum to 1.21, which gives
    // Chrome 0.71 / 1.21 = 0.59.
    for (auto& a : apps) a.share = a.heat / total;
    return apps;
}

std::vector<History::Point> quietHistory(Date now, const std::vector<AppHeat>& apps) {
    // Capturing by reference is enough because history() has made all its calls before it returns.
    return history(now, [&apps](int, double x, History::Point& p) {
        p.fanRPM = 1315 + 4 * std::sin(23 * x);
        p.fanLevel = 0;
        p.cpuTemperature = 41 + std::sin(5 * x);
        p.systemWatts = 11 + 0.8 * std::sin(7 * x);
        // Each app swings 30% around its present heat, shifted by j radians so that the curves do
        // not move in step; Chrome's 0.71 stays between about 0.50 and 0.92.
        for (std::size_t j = 0; j < apps.size(); ++j)
            p.appHeat.emplace(apps[j].source.key, apps[j].heat * (1 + 0.3 * std::sin(double(j) + 9 * x)));
    });
}

}  // namespace

Date systemNow() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    // A duration in double keeps the fraction of a second.
    return Date::fromUnixSeconds(std::chrono::duration<double>(sinceEpoch).count());
}

DemoMonitor demoMonitor(const DemoClock& now) { return busy(now()); }

DemoMonitor demoIntelMonitor(const DemoClock& now) {
    DemoMonitor demo = busy(now());
    HeatMonitor& m = *demo.monitor;
    m.setFans({{0, 2930, 1700, 4400, 2930, true, std::nullopt}});
    m.setTemperatures({81.4, std::nullopt});
    m.setPower({61.5, 38.2, std::nullopt, std::nullopt, std::nullopt});
    m.setGpuUtilization(std::nullopt);
    // This is a copy, so the edited rows reach the monitor only through setApps().
    auto apps = m.apps();
    for (auto& a : apps)
        for (auto& p : a.processes) p.isMeasured = false;
    m.setApps(std::move(apps));
    return demo;
}

DemoMonitor demoDesktopMonitor(const DemoClock& now) {
    const Date time = now();
    DemoMonitor demo = busy(time);
    HeatMonitor& m = *demo.monitor;
    m.setFans({{0, 1318, 1100, 3700, 1315, true, 1315}});
    m.setTemperatures({41.6, 36.2});
    m.setPower({11.4, 0.9, 0.2, std::nullopt, std::nullopt});
    m.setGpuUtilization(3);
    // The same rows feed the list and the history, so both hold the same keys and the curves swing
    // around the listed heats.
    const auto apps = quietApps();
    m.setApps(apps);
    m.setHistory(quietHistory(time, apps));
    std::vector<FanEvent> finished;
    for (FanEvent e : m.events()) {
        // An idle fan has no spin-up in progress, so only the finished event stays, with its peak
        // lowered from 4910 to fit a fan whose range is given as 1100 to 3700.
        if (e.isOngoing()) continue;
        e.peakRPM = 2640;
        e.peakLevel = 0.55;
        finished.push_back(std::move(e));
    }
    m.setEvents(std::move(finished));
    return demo;
}

}  // namespace calvane
