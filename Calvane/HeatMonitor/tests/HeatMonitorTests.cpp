#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "Calvane/HeatMonitor/tests/HeatMonitorFixture.hpp"

using namespace calvane;
using namespace calvane::test;
using Change = FanEventDetector::Change;

namespace {

TEST_F(HeatMonitorTest, RepublishesOnlyWhileThePanelIsVisible) {
    auto monitor = make();
    int fansSignals = 0, measuredSignals = 0;
    QObject::connect(monitor.get(), &HeatMonitor::fansChanged, [&] { ++fansSignals; });
    QObject::connect(monitor.get(), &HeatMonitor::hasMeasuredChanged, [&](bool) { ++measuredSignals; });

    monitor->receive(measurement(0, {fan(3000)}, 0));
    monitor->receive(measurement(5, {fan(3000)}));
    EXPECT_EQ(monitor->publishCount(), 0);
    EXPECT_TRUE(monitor->fans().empty());
    EXPECT_TRUE(monitor->history().empty());
    EXPECT_EQ(monitor->latest()->date, Date{clockBase + 5});

    monitor->setPanelVisible(true);  // publishes once at once
    EXPECT_EQ(monitor->publishCount(), 1);
    EXPECT_EQ(monitor->fans(), std::vector<FanReading>{fan(3000)});
    EXPECT_EQ(monitor->history().size(), 2u);
    EXPECT_TRUE(monitor->hasMeasured());

    monitor->receive(measurement(10, {fan(3000)}));  // the same fans: published, no change notice
    EXPECT_EQ(monitor->publishCount(), 2);
    EXPECT_EQ(fansSignals, 1);
    monitor->setPanelVisible(true);  // the same value: nothing
    EXPECT_EQ(monitor->publishCount(), 2);
    monitor->receive(measurement(15, {fan(3500)}));
    EXPECT_EQ(fansSignals, 2);
    EXPECT_EQ(measuredSignals, 1);
}

TEST_F(HeatMonitorTest, HasMeasuredTurnsTrueWithTheFirstMeasurementThatHasAnInterval) {
    auto monitor = make();
    monitor->setPanelVisible(true);
    monitor->receive(measurement(0, {}, 0));
    EXPECT_FALSE(monitor->hasMeasured());
    monitor->receive(measurement(2, {}, 2));
    EXPECT_TRUE(monitor->hasMeasured());
    monitor->receive(measurement(4, {}, 0));  // never set back here
    EXPECT_TRUE(monitor->hasMeasured());
}

TEST_F(HeatMonitorTest, HistoryPointsAndPublishedAppsAreBounded) {
    auto monitor = make();
    monitor->setPanelVisible(true);

    Measurement many = measurement(0);
    for (int i = 0; i < 40; ++i) many.apps.push_back(app("App" + std::to_string(i), 40 - i));
    many.apps[3].source.key = many.apps[1].source.key;  // a repeated key keeps the hotter value
    many.temperatures.cpu = 71;
    many.power.systemWatts = 30;
    monitor->receive(many);
    ASSERT_EQ(monitor->history().size(), 1u);
    const auto& point = monitor->history()[0];
    EXPECT_EQ(point.fanRPM, 0);  // no fans
    EXPECT_EQ(point.fanLevel, 0);
    EXPECT_EQ(point.cpuTemperature, 71);
    EXPECT_EQ(point.systemWatts, 30);
    EXPECT_EQ(point.appHeat, (std::map<std::string, double>{
                                 {"com.example.App0", 40}, {"com.example.App1", 39}, {"com.example.App2", 38}, {"com.example.App4", 36}}));
    EXPECT_EQ(monitor->apps().size(), 12u);
    EXPECT_EQ(monitor->apps().back().source.name, "App11");

    Measurement fans = measurement(5, {fan(2000), fan(4000)});
    monitor->receive(fans);
    EXPECT_EQ(monitor->history().back().fanRPM, 4000);
    EXPECT_DOUBLE_EQ(monitor->history().back().fanLevel, level(fans.fans));

    for (int i = 0; i < 310; ++i) monitor->receive(measurement(10 + i));
    EXPECT_EQ(monitor->history().size(), 300u);
    EXPECT_EQ(monitor->history().front().time, Date{clockBase + 20});
}

// The published history is brought up to the buffer by what was appended since the last
// publish; whatever the panel's openings and closings, and after a demonstration set it
// directly, it holds the buffer's points, with one change notice per publish that changes it,
// and a new revision with each notice (views compare revisions, not lists).
TEST_F(HeatMonitorTest, PublishedHistoryFollowsTheBuffer) {
    auto monitor = make();
    int notices = 0;
    uint64_t revision = monitor->historyRevision();
    QObject::connect(monitor.get(), &HeatMonitor::historyChanged, [&] {
        ++notices;
        EXPECT_NE(monitor->historyRevision(), revision);
        revision = monitor->historyRevision();
    });
    double t = 0;
    auto receive = [&](int count) {
        for (int i = 0; i < count; ++i) monitor->receive(measurement(t += 2));
    };
    auto reopen = [&] {
        monitor->setPanelVisible(false);
        monitor->setPanelVisible(true);
    };
    monitor->setPanelVisible(true);
    EXPECT_EQ(notices, 0);  // nothing yet
    const std::vector<std::function<void()>> steps{
        [&] { receive(3); },
        [&] { receive(298); },  // past the capacity while open
        [&] { monitor->setPanelVisible(false); receive(7); monitor->setPanelVisible(true); },
        [&] { monitor->setPanelVisible(false); receive(450); monitor->setPanelVisible(true); },
        [&] { monitor->setHistory({}); reopen(); },
        [&] { monitor->setHistory({}); receive(1); },
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const int before = notices;
        steps[i]();
        EXPECT_EQ(monitor->history().size(), std::min<std::size_t>(300, static_cast<std::size_t>(t / 2))) << i;
        EXPECT_GE(notices - before, 1) << i;
        ASSERT_EQ(monitor->history().front().time, Date{clockBase + std::max(2.0, t - 598)}) << i;
        EXPECT_EQ(monitor->history().back().time, Date{clockBase + t}) << i;
    }
    const int before = notices;
    reopen();  // nothing new: no notice
    EXPECT_EQ(notices, before);
    EXPECT_EQ(monitor->historyRevision(), revision);
}

// A publish announces each change while it publishes, then `published` once; a change made
// outside a publish is not part of one.
TEST_F(HeatMonitorTest, APublishEndsWithOnePublishedNotice) {
    auto monitor = make();
    std::vector<std::string> heard;
    QObject::connect(monitor.get(), &HeatMonitor::fansChanged,
                     [&] { heard.push_back(monitor->isPublishing() ? "fans while publishing" : "fans"); });
    QObject::connect(monitor.get(), &HeatMonitor::historyChanged,
                     [&] { heard.push_back(monitor->isPublishing() ? "history while publishing" : "history"); });
    QObject::connect(monitor.get(), &HeatMonitor::published, [&] {
        heard.push_back(monitor->isPublishing() ? "published while publishing" : "published");
    });
    monitor->setPanelVisible(true);
    heard.clear();
    monitor->receive(measurement(2, {fan(3000)}));
    EXPECT_EQ(heard, (std::vector<std::string>{"history while publishing", "fans while publishing", "published"}));
    heard.clear();
    monitor->setFans({fan(3100)});
    EXPECT_EQ(heard, std::vector<std::string>{"fans"});
    EXPECT_FALSE(monitor->isPublishing());
}

TEST_F(HeatMonitorTest, MenuBarCallbackOnlyOnChange) {
    auto monitor = make();
    std::vector<MenuBarState> shown;
    monitor->setOnMenuBarChange([&](const MenuBarState& s) { shown.push_back(s); });

    monitor->receive(measurement(0));  // no fans: still the initial state
    EXPECT_TRUE(shown.empty());
    monitor->receive(measurement(5, {fan(3000)}));
    monitor->receive(measurement(10, {fan(3000)}));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], MenuBarState({fan(3000)}, true));
    EXPECT_EQ(monitor->menuBar(), shown[0]);

    settings.setShowsSpeedInMenuBar(false);
    monitor->applySettings();
    monitor->applySettings();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].title, "");
    EXPECT_EQ(shown[1].symbol, "fan.fill");
}

TEST_F(HeatMonitorTest, StartSamplesAtOnceAndThePanelSwitchesTheInterval) {
    auto monitor = make();
    monitor->start();
    monitor->start();  // a second start does nothing
    dispatch.runPending();
    EXPECT_EQ(readerSets, 1);
    EXPECT_EQ(samples, 1);
    dispatch.advance(5);
    EXPECT_EQ(samples, 2);

    monitor->setPanelVisible(true);
    dispatch.runPending();
    EXPECT_EQ(samples, 3);  // at once
    dispatch.advance(2);
    EXPECT_EQ(samples, 4);
    monitor->setPanelVisible(true);
    dispatch.runPending();
    EXPECT_EQ(samples, 4);

    monitor->setPanelVisible(false);
    dispatch.runPending();
    EXPECT_EQ(samples, 5);
    dispatch.advance(4.9);
    EXPECT_EQ(samples, 5);
    dispatch.advance(0.1);
    EXPECT_EQ(samples, 6);
    EXPECT_TRUE(monitor->latest());
}

TEST_F(HeatMonitorTest, StopEmptiesFansAndAppsButKeepsHistoryAndEvents) {
    auto monitor = make();
    smc->rpm = 1000;  // turning, below any spin-up
    monitor->setPanelVisible(true);
    monitor->start();
    dispatch.advance(2);
    ASSERT_TRUE(monitor->hasMeasured());
    ASSERT_FALSE(monitor->apps().empty());
    monitor->receive(withChange(measurement(3, {fan(1000)}), Change::started, spinUp(1, 3)));
    ASSERT_FALSE(monitor->fans().empty());
    std::vector<MenuBarState> shown;
    monitor->setOnMenuBarChange([&](const MenuBarState& s) { shown.push_back(s); });

    monitor->stop();
    monitor->stop();
    EXPECT_FALSE(monitor->isStarted());
    EXPECT_FALSE(monitor->latest());
    EXPECT_TRUE(monitor->fans().empty());
    EXPECT_TRUE(monitor->apps().empty());
    EXPECT_FALSE(monitor->hasMeasured());
    EXPECT_EQ(monitor->history().size(), 3u);
    EXPECT_EQ(monitor->events().size(), 1u);
    EXPECT_EQ(shown, std::vector<MenuBarState>{MenuBarState::initial()});

    const int taken = samples;
    dispatch.advance(30);
    EXPECT_EQ(samples, taken);
}

TEST_F(HeatMonitorTest, MeasurementQueuedBeforeStopIsDropped) {
    auto monitor = make();
    monitor->start();
    duringSample = [&] { dispatch.mainQueue()->async([&] { monitor->stop(); }); };
    dispatch.runPending();
    EXPECT_EQ(samples, 1);
    EXPECT_FALSE(monitor->latest());
    EXPECT_TRUE(monitor->eventLog().empty());
    monitor->setPanelVisible(true);
    EXPECT_TRUE(monitor->history().empty());
}

// A measurement a stopped sampler left queued must not reach the sampler started after it.
TEST_F(HeatMonitorTest, MeasurementOfAPreviousSamplerIsIgnoredAfterQuickRestart) {
    auto monitor = make();
    monitor->setPanelVisible(true);  // every measurement received is published
    monitor->start();
    duringSample = [&] {
        dispatch.mainQueue()->async([&] {
            monitor->stop();
            monitor->start();
        });
    };
    dispatch.runPending();
    EXPECT_EQ(readerSets, 2);
    // The new sampler's own first sample arrives; the old one's is gone.
    EXPECT_EQ(samples, 2);
    EXPECT_EQ(monitor->history().size(), 1u);
    EXPECT_EQ(monitor->publishCount(), 2);  // the panel's opening and the new sampler's measurement
}

// The will-sleep notice returns only once the running spin-up is closed and stored: the
// system sleeps as soon as it has returned, and the main queue turns again only after wake.
TEST_F(HeatMonitorTest, SleepClosesAndStoresTheSpinUpBeforeItReturnsWakeResumes) {
    holdsMainQueue = true;
    auto monitor = make(eventsPath);
    smc->rpm = 4000;
    monitor->start();
    dispatch.advance(20);  // samples at 0, 5, 10, 15, 20: a spin-up opened at 5
    turnMainQueue();
    ASSERT_EQ(monitor->eventLog().size(), 1u);
    ASSERT_TRUE(monitor->eventLog()[0].isOngoing());

    whileTheSamplerRuns([&] { hub.post(PowerEvent::willSleep); });
    ASSERT_EQ(monitor->eventLog().size(), 1u);
    EXPECT_FALSE(monitor->eventLog()[0].isOngoing());
    EXPECT_EQ(monitor->eventLog()[0].end, wallClock());
    EXPECT_EQ(monitor->eventLog()[0].duration(wallClock()), 15);
    EXPECT_NE(file().find(monitor->eventLog()[0].id.uuidString()), std::string::npos);

    // An hour asleep: the wall clock moves on, the uptime does not.
    clockStep += 3600;
    dispatch.advance(30);
    EXPECT_EQ(samples, 5);
    hub.post(PowerEvent::didWake);
    turnMainQueue();
    dispatch.runPending();
    turnMainQueue();
    EXPECT_EQ(samples, 6);  // at once
    EXPECT_EQ(monitor->latest()->interval, 0);  // heat is learned again
    EXPECT_EQ(monitor->latest()->date, wallClock()) << "dates follow the wall clock again after the wake";
    ASSERT_EQ(monitor->eventLog().size(), 1u);
    EXPECT_EQ(monitor->eventLog()[0].duration(wallClock()), 15) << "stored once, unchanged";

    monitor->stop();
    hub.post(PowerEvent::willSleep);  // observers are gone with the sampler
    hub.post(PowerEvent::didWake);
    dispatch.advance(30);
    turnMainQueue();
    EXPECT_EQ(samples, 6);
}

// Dates come from the wall clock read at start (and at each wake) and run on with the uptime,
// so setting the clock an hour either way decides no spin-up's length.
TEST_F(HeatMonitorTest, WallClockStepsDecideNoSpinUpLength) {
    struct Case {
        const char* when;
        double at;  // seconds after the start at which the clock is set
    };
    // The fans are up in the samples at 15 to 30 and quiet from 35: a spin-up of 20 s that the
    // sample at 65 closes.
    const Case cases[] = {{"before the rise", 12}, {"while the fans are up", 22}, {"while they are quiet", 42},
                          {"after the end", 67}};
    for (const auto& c : cases) {
        for (const double step : {3600.0, -3600.0}) {
            const std::string what = std::string(c.when) + (step > 0 ? " +1 h" : " -1 h");
            std::filesystem::remove_all(eventsPath.parent_path());
            clockStep = 0;
            const double t0 = dispatch.now();
            auto monitor = make(eventsPath);
            smc->rpm = 1200;
            monitor->start();
            const auto until = [&](double t) { dispatch.advance(t0 + t - dispatch.now()); };
            const auto stepAt = [&](double from, double to) {
                if (c.at > from && c.at <= to) {
                    until(c.at);
                    clockStep = step;
                }
            };
            stepAt(0, 12);
            until(12);
            smc->rpm = 4000;
            stepAt(12, 32);
            until(32);
            smc->rpm = 1200;
            stepAt(32, 70);
            until(70);

            ASSERT_EQ(monitor->eventLog().size(), 1u) << what;
            const FanEvent& e = monitor->eventLog()[0];
            EXPECT_FALSE(e.isOngoing()) << what;
            EXPECT_EQ(e.start, Date{clockBase + t0 + 15}) << what;
            EXPECT_EQ(e.duration(e.start), 20) << what;
            EXPECT_NE(file().find(e.id.uuidString()), std::string::npos) << what;
            monitor->stop();
            dispatch.runPending();
        }
    }
}

TEST_F(HeatMonitorTest, StopStoresTheSpinUpThatItsPauseCloses) {
    auto monitor = make(eventsPath);
    smc->rpm = 4000;
    monitor->start();
    dispatch.advance(25);
    monitor->stop();
    EXPECT_TRUE(monitor->eventLog()[0].isOngoing());
    dispatch.runPending();
    ASSERT_EQ(monitor->eventLog().size(), 1u);
    EXPECT_FALSE(monitor->eventLog()[0].isOngoing());
    EXPECT_NE(file().find(monitor->eventLog()[0].id.uuidString()), std::string::npos);
}

// The measurement that ends a spin-up can be overtaken by stop() (or stop(); start()): it is
// dropped, but the spin-up it closes is stored, not left running in the log.
TEST_F(HeatMonitorTest, SpinUpEndedInADroppedMeasurementIsStored) {
    for (const bool restart : {false, true}) {
        std::filesystem::remove_all(eventsPath.parent_path());
        auto monitor = make(eventsPath);
        startUntilTheNextSampleEndsASpinUp(*monitor);
        ASSERT_EQ(monitor->eventLog().size(), 1u);
        ASSERT_TRUE(monitor->eventLog()[0].isOngoing());
        monitor->publish();
        const std::size_t points = monitor->history().size();

        duringSample = [&] {
            dispatch.mainQueue()->async([&] {
                monitor->stop();
                if (restart) monitor->start();
            });
        };
        dispatch.advance(5);  // the sample at 55 closes it
        dispatch.runPending();
        ASSERT_EQ(monitor->eventLog().size(), 1u) << restart;
        EXPECT_FALSE(monitor->eventLog()[0].isOngoing()) << restart;
        EXPECT_EQ(monitor->eventLog()[0].duration(wallClock()), 20) << restart;  // 5 until the fall at 25
        EXPECT_NE(file().find(monitor->eventLog()[0].id.uuidString()), std::string::npos) << restart;
        // The measurement itself stays dropped; after a restart the new sampler's first one arrives.
        monitor->publish();
        EXPECT_EQ(monitor->history().size(), points + (restart ? 1 : 0)) << restart;
        monitor->stop();
        dispatch.runPending();
    }
}

// Quitting gives the sampler's pause a bounded chance to close the running spin-up and stores
// it before returning, even though the main queue never turns again.
TEST_F(HeatMonitorTest, QuitPathStoresTheRunningSpinUp) {
    holdsMainQueue = true;
    auto monitor = make(eventsPath);
    smc->rpm = 4000;
    monitor->start();
    dispatch.advance(25);
    turnMainQueue();
    ASSERT_TRUE(monitor->eventLog()[0].isOngoing());

    whileTheSamplerRuns([&] { monitor->stopAndWait(HeatMonitor::quitWait); });
    EXPECT_FALSE(monitor->isStarted());
    ASSERT_EQ(monitor->eventLog().size(), 1u);
    EXPECT_FALSE(monitor->eventLog()[0].isOngoing());
    EXPECT_NE(file().find(monitor->eventLog()[0].id.uuidString()), std::string::npos);
}

// A sample taken just before the quit path's pause may itself close the spin-up: that one is
// stored before returning too, whether the sample is still to run or its measurement already
// waits on the main queue when quitting begins.
TEST_F(HeatMonitorTest, QuitPathStoresASpinUpThatTheLastSampleEnds) {
    for (const bool measured : {false, true}) {
        std::filesystem::remove_all(eventsPath.parent_path());
        holdsMainQueue = true;
        auto monitor = make(eventsPath);
        startUntilTheNextSampleEndsASpinUp(*monitor);
        turnMainQueue();
        ASSERT_TRUE(monitor->eventLog()[0].isOngoing());
        if (measured)
            dispatch.advance(5);  // the sample at 55 closes it; its measurement waits on the main queue
        else
            dispatch.sleep(5);  // the sample at 55 is due but not yet taken

        whileTheSamplerRuns([&] { monitor->stopAndWait(HeatMonitor::quitWait); });
        ASSERT_EQ(monitor->eventLog().size(), 1u) << measured;
        EXPECT_FALSE(monitor->eventLog()[0].isOngoing()) << measured;
        EXPECT_EQ(monitor->eventLog()[0].duration(wallClock()), 20) << measured;
        EXPECT_NE(file().find(monitor->eventLog()[0].id.uuidString()), std::string::npos) << measured;

        // Should the main queue turn after all, the spin-up is stored once, as it was.
        const auto stored = monitor->eventLog();
        turnMainQueue();
        EXPECT_EQ(monitor->eventLog(), stored) << measured;
    }
}

TEST_F(HeatMonitorTest, QuitPathGivesUpAfterItsWait) {
    auto monitor = make(eventsPath);
    smc->rpm = 4000;
    monitor->start();
    dispatch.advance(25);
    const auto before = std::chrono::steady_clock::now();
    monitor->stopAndWait(0.05);  // nobody serves the sampler's queue
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, std::chrono::milliseconds(50));  // its whole wait
    EXPECT_LT(waited, std::chrono::seconds(5));         // generous: only a wait without end goes past it
    EXPECT_FALSE(monitor->isStarted());
    EXPECT_EQ(file(), "<none>");
    dispatch.runPending();  // the late pause still hands its spin-up over
    EXPECT_FALSE(monitor->eventLog()[0].isOngoing());
}

TEST_F(HeatMonitorTest, ApplySettingsGivesTheRunningSamplerTheRiseLevel) {
    auto monitor = make();
    smc->rpm = 1200 + 4800 * 0.1;  // level 0.1: below normal, above high
    monitor->start();
    dispatch.advance(10);
    EXPECT_TRUE(monitor->eventLog().empty());
    settings.setSensitivity(CalvaneSettings::Sensitivity::high);
    monitor->applySettings();
    dispatch.advance(5);
    ASSERT_EQ(monitor->eventLog().size(), 1u);
}

TEST_F(HeatMonitorTest, DefaultEventsURLIsInTheApplicationFolder) {
    const auto url = HeatMonitor::defaultEventsURL();
    ASSERT_TRUE(url);
    EXPECT_EQ(url->filename(), "SpinUps.json");
    EXPECT_EQ(url->parent_path().filename(), "Calvane");
}

}  // namespace
