// The panel's sections read back from offscreen renders by text recognition, for a table
// of monitor states: what each state must show, and what it must not.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QImage>

#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/DeveloperModes/DemoMonitors.hpp"
#include "Calvane/DeveloperModes/PanelRenderer.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"

namespace calvane {
namespace {

// Distinct whole words, so that text recognition can hardly take one for another. The position in
// the list tells which row a name belongs to; loops over it must stay within twelve.
const char* const names[] = {"Alpha", "Bravo", "Charlie", "Delta", "Echo", "Foxtrot",
                             "Golf", "Hotel", "India", "Juliett", "Kilo", "Lima"};

// Only the heat differs in a way that matters to the tests; share and cores are fixed filler.
AppHeat app(const std::string& key, const std::string& name, double heat, bool isSystem = false) {
    AppHeat a;
    a.source = HeatSource{key, name, std::nullopt, isSystem};
    a.heat = heat;
    a.share = 0.05;
    a.cpuCores = 0.2;
    return a;
}

// One row of the table: how to set up the monitor, the key of the app whose row is opened, if any,
// and the phrases the render must and must not contain.
struct State {
    const char* name;
    std::function<void(HeatMonitor&)> set;
    std::optional<std::string> expanded;
    std::vector<std::string> shown;
    std::vector<std::string> absent;
    // Eight rows make the column taller than the screen allows; the render still holds all of
    // it, so what it lacks is still proven absent once the section after the list was read.
    bool scrolls = false;
};

// Empties the demo monitor, which comes with content of its own. Each state calls it first, as
// leftovers could satisfy a phrase that should be shown or break one that should be absent.
void quiet(HeatMonitor& m) {
    m.setApps({});
    m.setHistory({});
    m.setEvents({});
    m.setFans({});
    m.setSensors(SensorStatus::noFans);
    m.setTemperatures({});
    m.setPower({});
    m.setGpuUtilization(std::nullopt);
}

}  // namespace

TEST(PanelContent, RendersReadBackMatchTheMonitorStates) {
    test::guiApplication();
    const std::vector<State> states = {
        {"measuring", [](HeatMonitor& m) { quiet(m); m.setHasMeasured(false); }, std::nullopt,
         {"Measuring which apps are working", "This Mac has no fans. Calvane still shows what's heating it.",
          "Mac Power", "GPU Busy", "None yet."},
         {"Nothing is working hard"}},
        {"nothing working", [](HeatMonitor& m) { quiet(m); m.setHasMeasured(true); m.setSensors(SensorStatus::unavailable); },
         std::nullopt,
         {"Nothing is working hard right now.",
          "Calvane can't read this Mac's fan and temperature sensors. It still shows what's heating it."},
         {"Measuring which apps"}},
        {"eight of twelve", [](HeatMonitor& m) {
             quiet(m);
             m.setHasMeasured(true);
             std::vector<AppHeat> apps;
             // Heat falls from 12 to 1, so the names are already in order of rank: Hotel is the
             // eighth and last row shown, India the ninth and first left out.
             for (int i = 0; i < 12; ++i) apps.push_back(app("app." + std::to_string(i), names[i], 12 - i));
             m.setApps(apps);
         }, std::nullopt, {"Alpha", "Hotel", "of Heat", "Fan Spin-Ups"}, {"India", "Lima"}, true},
        {"expanded with nine processes", [](HeatMonitor& m) {
             quiet(m);
             m.setHasMeasured(true);
             AppHeat a = app("com.example.editor", "Editor", 5);
             for (int i = 0; i < 9; ++i) {
                 ProcessHeat p;
                 p.pid = 100 + i;
                 p.name = std::string("worker") + names[i];
                 p.watts = 1;
                 // Only the ninth process is an estimate. The list stops after the sixth,
                 // workerFoxtrot, yet the note about estimates must still appear, so it covers the
                 // hidden processes too.
                 p.isMeasured = i != 8;
                 a.processes.push_back(p);
             }
             m.setApps({a, app("tool:burner", "burner", 1)});
         }, "com.example.editor",
         {"workerAlpha", "workerFoxtrot", "estimated from CPU time", "Quit Editor"},
         {"workerGolf", "workerIndia", "Open Activity Monitor"}},
        {"seven spin-ups", [](HeatMonitor& m) {
             quiet(m);
             const Date now = systemNow();
             std::vector<FanEvent> events;
             // Spin-ups start one to seven hours ago, newest first. Five are listed, up to Echo,
             // while the heading still counts all 7.
             for (int i = 0; i < 7; ++i) {
                 FanEvent e;
                 e.id = UUID::random();
                 e.start = now.addingTimeInterval(-3600.0 * (i + 1));
                 e.end = e.start.addingTimeInterval(120);
                 e.peakRPM = 4000;
                 e.culprits = {Culprit{HeatSource{"x", names[i]}, 0.5, 2}};
                 events.push_back(e);
             }
             // The newest one is made to look still running: without an end it reads "Now", and
             // without culprits "Working out the cause", so Alpha is not among the expected names.
             events[0].end.reset();
             events[0].culprits.clear();
             m.setEvents(events);
         }, std::nullopt, {"7 recorded", "Now", "Working out the cause", "Bravo", "Echo"}, {"Foxtrot", "Golf"}},
    };
    for (const State& state : states) {
        // A new monitor for each state keeps one state's settings out of the next.
        const auto demo = demoDesktopMonitor();
        state.set(*demo.monitor);
        PanelRenderer renderer(*demo.monitor, state.expanded);
        const auto read = renderer.recognizeText();
        // With this variable set, each render is saved under its state's name. It comes before the
        // assertion, which would end the test, so the image of a failing state is kept as well.
        if (const char* folder = std::getenv("CALVANE_TEST_RENDERS"))
            if (auto image = renderer.render()) image->save(QString(folder) + "/" + state.name + ".png");
        // A reading that does not count would make the absent phrases pass for nothing, so it
        // stops the test. Scrolling is excused only in the state marked for it.
        ASSERT_TRUE(read.counts() || (state.scrolls && read.problem == ReadProblem::panelScrolls))
            << state.name << ": " << sawText(read);
        for (const auto& phrase : state.shown)
            EXPECT_TRUE(containsPhrase(read, phrase)) << state.name << ": " << phrase << " in " << read.text;
        for (const auto& phrase : state.absent)
            EXPECT_FALSE(containsPhrase(read, phrase)) << state.name << ": " << phrase << " in " << read.text;
    }
}

// Two points must not draw a chart and three must. Everything else is the same in both runs, so
// the number of points is the only cause.
TEST(PanelContent, ChartsAppearFromThreeHistoryPoints) {
    test::guiApplication();
    for (const int points : {2, 3}) {
        const auto demo = demoDesktopMonitor();
        HeatMonitor& m = *demo.monitor;
        quiet(m);
        // Must follow quiet(), which sets the monitor to having no fans.
        m.setSensors(SensorStatus::available);
        FanReading fan;
        fan.rpm = 1800;
        fan.minimumRPM = 1800;
        fan.maximumRPM = 6000;
        fan.idlesAtMinimum = true;
        m.setFans({fan});
        std::vector<History::Point> history;
        for (int i = 0; i < points; ++i) {
            History::Point p;
            // Points lie two seconds apart, oldest first: with three of them at 6, 4 and 2 seconds
            // ago.
            p.time = systemNow().addingTimeInterval(-2.0 * (points - i));
            p.fanRPM = 2500;
            history.push_back(p);
        }
        m.setHistory(history);
        PanelRenderer renderer(m);
        const auto read = renderer.recognizeText();
        ASSERT_TRUE(read.counts()) << sawText(read);
        // 3,800 RPM is none of the speeds set above, 1800, 2500 and 6000, so the fan's own figures
        // cannot put it in the text.
        if (points == 2) EXPECT_TRUE(lacksPhrase(read, "3,800 RPM")) << read.text;
        else EXPECT_TRUE(containsPhrase(read, "3,800 RPM")) << read.text;
    }
}

}  // namespace calvane
