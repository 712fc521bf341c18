/*
 * Drives HeatMonitor objects with hand-made samples and compares the outcome with expected phrases
 * and menu-bar states. A typical step calls receive, then read, which stores the recognised panel
 * text in current_, then onText with has or lacks; onState looks instead at the state the
 * monitor's callback keeps in Monitored. The scenario builds main_ and leaves its panel open, and
 * the stress loop then reuses it, so the order of the two matters. Results collect in a CheckLog,
 * whose finish gives the exit status.
 */
#include "Calvane/DeveloperModes/UIRefreshCheck.hpp"

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>

#include "Calvane/DeveloperModes/PanelModes.hpp"
#include "Calvane/DeveloperModes/PanelRenderer.hpp"
#include "Calvane/DeveloperModes/RefreshCheckRules.hpp"
#include "Calvane/DeveloperModes/TextRecognition/TextRecognitionModule.hpp"
#include "Calvane/DeveloperModes/ResourceUse.hpp"
#include "Calvane/HeatMonitor/CalvaneSettings.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Calvane/HeatMonitor/LocaleGrouping.hpp"
#include "CalvaneCore/SystemProcesses.hpp"

namespace calvane {
namespace {

HeatSource source(std::string key, std::string name, bool isSystem = false) {
    return {std::move(key), std::move(name), std::nullopt, isSystem};
}

const HeatSource xcodeSource = source("com.apple.dt.Xcode", "Xcode");
const HeatSource chromeSource = source("com.google.Chrome", "Google Chrome");
const HeatSource node = source("tool:node", "node");

// Built on the first call, so it does not depend on the order in which constants of different
// source files are initialised.
const HeatSource& kernelTaskSource() {
    static const HeatSource kernelTask = source(std::string(SystemProcesses::kernelTaskKey), "kernel_task", true);
    return kernelTask;
}

// A ranked row whose heat is its watts, with one measured process.
AppHeat makeAppHeat(const HeatSource& s, double share, double watts) {
    return {s, watts / 3, 0, watts, watts, share, {{1, s.name, watts / 3, 0, watts, true}}};
}

// Both fans get the same speed, so there is one figure to look for. These fans count as off at 0,
// unlike the two kinds below, which idle at a speed above zero.
std::vector<FanReading> fanPair(double r) {
    return {{0, r, 1350, 5350, r, false, std::nullopt}, {1, r, 1350, 5750, r, false, std::nullopt}};
}
// The minimum of 1700 is this fan's idle speed: 1700 must read as idle and 3100 as sped up.
std::vector<FanReading> intelFan(double r) { return {{0, r, 1700, 4400, r, true, std::nullopt}}; }
// The last field is a resting speed above the 1100 minimum: 1318 must read as idle although it
// exceeds both, and 2400 as sped up.
std::vector<FanReading> desktopFan(double r) { return {{0, r, 1100, 3700, r, true, 1315}}; }

PowerReading systemWatts(double watts) { return {watts, std::nullopt, std::nullopt, std::nullopt, std::nullopt}; }

using Change = FanEventDetector::Change;

// One never-started monitor with in-memory settings, the menu-bar state it last reported
// and a renderer of its panel. Destroyed renderer first, settings last.
struct Monitored {
    CalvaneSettings settings{nullptr};
    std::unique_ptr<HeatMonitor> monitor;
    MenuBarState state = MenuBarState::initial();
    std::unique_ptr<PanelRenderer> renderer;

    Monitored(const DigitGrouping& grouping, std::optional<std::string> expandedKey) {
        HeatMonitorServices services;
        services.grouping = grouping;
        monitor = std::make_unique<HeatMonitor>(settings, std::nullopt, std::move(services));
        // The callback captures this, so a Monitored must stay at one address for as long as its
        // monitor lives. RefreshCheck holds each one through a unique_ptr.
        monitor->setOnMenuBarChange([this](const MenuBarState& s) { state = s; });
        renderer = std::make_unique<PanelRenderer>(*monitor, std::move(expandedKey));
    }
};

std::string describe(const MenuBarState& s) {
    return "MenuBarState(title: \"" + s.title + "\", symbol: \"" + s.symbol + "\", accessibilityLabel: \"" +
           s.accessibilityLabel + "\")";
}

class RefreshCheck {
public:
    // The clock is read here and nowhere else, so all sample times are offsets from one moment.
    // The environment is kept by reference and must outlive the check.
    RefreshCheck(const UIRefreshEnvironment& env, std::ostream& out)
        : env_(env), out_(out), log_(out), grouping_(localeDigitGrouping()), start_(env.now()) {}

    int run(int64_t iterations) {
        scenario();
        stress(iterations);
        return log_.finish();
    }

private:
    // Builds a sample taken the given number of seconds after start_. The default interval of 2
    // matches the spacing of the scenario's samples; an interval of 0 stands for a first sample
    // with nothing before it to measure against.
    Measurement sample(double at, std::vector<FanReading> fans, TemperatureReading temperatures, PowerReading power,
                       std::optional<double> gpu, std::vector<AppHeat> apps, std::optional<Change> change,
                       SensorStatus sensors, double interval = 2) const {
        return {start_.addingTimeInterval(at), interval, std::move(fans), temperatures, power, gpu, std::move(apps),
                std::move(change), sensors};
    }

    // Replaces current_ with what the panel shows now. Call it after a change and before has or
    // lacks, or they judge the previous picture.
    void read(Monitored& m) { current_ = env_.read ? env_.read(*m.renderer) : m.renderer->recognizeText(); }
    bool has(const std::string& phrase) const { return containsPhrase(current_, phrase); }
    // Not the same as !has: for a picture with no text lacksPhrase is false, so a failed reading
    // cannot pass as proof that words are absent.
    bool lacks(const std::string& phrase) const { return lacksPhrase(current_, phrase); }
    std::string rpm(double r) const { return formatRPM(r, grouping_); }

    void onText(bool passed, const std::string& label) {
        log_.check(passed, label, [this] { return sawText(current_); });
    }
    void onState(bool passed, const std::string& label, const MenuBarState& state) {
        log_.check(passed, label, [&state] { return describe(state); });
    }
    // A turning fan has the symbol "fan.fill" instead.
    static bool still(const MenuBarState& s) { return s.symbol == "fan" && s.title.empty(); }

    void scenario() {
        // The palette belongs to the whole application, so it is set before the first renderer is
        // built and holds for the later ones too.
        QApplication::setPalette(appearancePalette(false));
        main_ = std::make_unique<Monitored>(grouping_, std::nullopt);
        HeatMonitor& monitor = *main_->monitor;
        const MenuBarState& state = main_->state;
        // The panel has to be open before samples arrive, since a closed one is not republished,
        // as a later step checks.
        monitor.setPanelVisible(true);

        read(*main_);
        onText(has("measuring"), "shows Measuring\u2026 before the first sample");
        // Apart from its time, this sample differs from the next only in the interval of 0, so the
        // interval alone must keep the panel at Measuring.
        monitor.receive(sample(2, fanPair(0), {50, 45}, systemWatts(12), 10, {}, {}, SensorStatus::available, 0));
        read(*main_);
        onText(has("measuring"), "still Measuring\u2026 after a sample with no interval");
        monitor.receive(sample(4, fanPair(0), {50, 45}, systemWatts(12), 10, {}, {}, SensorStatus::available));
        read(*main_);
        onText(has("fans are off"), "idle: headline says the fans are off");
        onText(has("nothing is working hard right now"), "idle: app list is empty");
        onState(still(state), "idle: menu bar shows a still fan and no speed", state);

        // The event has no end yet, so it is ongoing. Its level of 0.56 fits the first fan of the
        // pair: (3600 - 1350) / (5350 - 1350) is 0.5625. The same object, with the same id, is
        // sent again as updated and as ended.
        FanEvent event{UUID::random(), start_.addingTimeInterval(6), std::nullopt, 3600, 0.56, {{xcodeSource, 0.72, 12.5}}};
        monitor.receive(sample(6, fanPair(3600), {86, 45}, systemWatts(30), 10,
                               {makeAppHeat(xcodeSource, 0.72, 12.5), makeAppHeat(chromeSource, 0.28, 4.8)},
                               Change{Change::started, event}, SensorStatus::available));
        read(*main_);
        onText(has("xcode is spinning up your fans"), "spin-up: headline names Xcode");
        onText(has(rpm(3600)), "spin-up: shows " + rpm(3600));
        onText(has("rpm peak"), "spin-up: the spin-up is listed");
        onState(state.title == "3.6k" && state.symbol == "fan.fill", "spin-up: menu bar shows 3.6k and a spinning fan",
                state);

        monitor.setPanelVisible(false);
        const int before = monitor.publishCount();
        // Chrome now leads with 0.80 and the fans are faster, so a panel that still names Xcode
        // shows that the sample did not reach it.
        monitor.receive(sample(8, fanPair(4100), {91, 45}, systemWatts(32.5), 10,
                               {makeAppHeat(chromeSource, 0.80, 14), makeAppHeat(xcodeSource, 0.20, 3)},
                               Change{Change::updated, event}, SensorStatus::available));
        log_.check(monitor.publishCount() == before, "closed panel: no republishing (costs nothing)",
                   [&] { return std::to_string(monitor.publishCount() - before) + " publishes"; });
        onState(state.title == "4.1k", "closed panel: menu bar still follows the fans", state);
        read(*main_);
        onText(has("xcode is spinning up your fans"), "closed panel: content is left as it was");

        // No sample is sent between opening and reading, so the new headline must come from the
        // one received while the panel was closed.
        monitor.setPanelVisible(true);
        read(*main_);
        onText(has("google chrome is spinning up your fans"), "reopened: headline catches up to Chrome");
        onText(has(rpm(4100)), "reopened: shows " + rpm(4100));

        event.end = event.start.addingTimeInterval(90);
        event.peakRPM = 4100;
        // Started, updated and ended all carried one id, so the list must count a single spin-up,
        // not three.
        monitor.receive(sample(10, fanPair(0), {50, 45}, systemWatts(12), 10, {makeAppHeat(chromeSource, 1.0, 0.5)},
                               Change{Change::ended, event}, SensorStatus::available));
        read(*main_);
        onText(has("fans are off"), "ended: headline returns to fans off");
        onText(has("1 recorded"), "ended: one spin-up recorded");
        onState(still(state), "ended: menu bar back to a still fan", state);

        // kernel_task has the larger share, 0.60 against 0.40, so naming the top row would give
        // the wrong headline.
        monitor.receive(sample(12, fanPair(3000), {80, 45}, systemWatts(27), 10,
                               {makeAppHeat(kernelTaskSource(), 0.60, 9), makeAppHeat(xcodeSource, 0.40, 6)}, {},
                               SensorStatus::available));
        read(*main_);
        onText(has("xcode is spinning up your fans") && lacks("kernel_task is spinning"),
               "kernel_task: headline blames Xcode instead");

        main_->settings.setShowsSpeedInMenuBar(false);
        // No sample follows the changed setting, so the menu bar must be worked out again from the
        // last one, at 3000 RPM.
        monitor.applySettings();
        onState(state.title.empty() && state.symbol == "fan.fill" &&
                    state.accessibilityLabel.find(rpm(3000)) != std::string::npos,
                "speed hidden: no title, still spinning, VoiceOver still hears the speed", state);

        main_->settings.setShowsSpeedInMenuBar(true);
        monitor.applySettings();
        monitor.receive(
            sample(14, {}, {50, 45}, systemWatts(12), 10, {makeAppHeat(xcodeSource, 1.0, 5)}, {}, SensorStatus::noFans));
        read(*main_);
        onText(has("this mac has no fans"), "no fans: explains there are none");
        onText(has("xcode is heating your mac the most"), "no fans: still names the hottest app");
        // The fan list is empty here as in the sample before; only the sensor status tells a Mac
        // without fans from one whose fans cannot be read.
        monitor.receive(sample(16, {}, {50, 45}, systemWatts(12), 10, {}, {}, SensorStatus::unavailable));
        read(*main_);
        onText(has("can't read this mac's fan"), "sensors unavailable: says so instead of 'no fans'");
        onText(lacks("this mac has no fans"), "sensors unavailable: doesn't claim the Mac has no fans");

        // These three build monitors of their own, so main_ still has its panel open when the
        // stress loop starts.
        intel();
        desktop();
        tool();
    }

    void intel() {
        intel_ = std::make_unique<Monitored>(grouping_, std::nullopt);
        HeatMonitor& monitor = *intel_->monitor;
        monitor.setPanelVisible(true);
        // The CPU's 1.4 W is the only power figure. Temperatures, GPU load and whole-Mac power are
        // missing, and none of them may turn up as a 0.
        monitor.receive(sample(18, intelFan(1700), {}, {std::nullopt, 1.4, std::nullopt, std::nullopt, std::nullopt},
                               std::nullopt, {}, {}, SensorStatus::available));
        read(*intel_);
        onText(has("fans at idle speed"), "Intel idle: fans at their minimum are idle, not off or running");
        onText(lacks("fans are off") && lacks("your fans are running"),
               "Intel idle: doesn't call the fans off or running");
        // The locale may group digits with another sign ("1.700 RPM").
        onText(has("1,700 rpm") || has("1700 rpm") || has(rpm(1700)), "Intel idle: shows the idle speed");
        onText(has("cpu power") && lacks("mac power"), "Intel without whole-Mac power: shows the CPU's, labelled so");
        onText(lacks("0 w") && lacks("0.0 w") && lacks("0\u00B0"), "Intel: missing readings aren't shown as 0");
        // With no power figure at all, the label must go back to that of the whole Mac, without a
        // number made up for it.
        monitor.receive(sample(20, intelFan(3100), {}, {}, std::nullopt, {makeAppHeat(xcodeSource, 0.8, 14)}, {},
                               SensorStatus::available));
        read(*intel_);
        onText(has("xcode is spinning up your fans"), "Intel spin-up: names the app once the fans rise above idle");
        onText(has("mac power") && lacks("0.0 w"), "Intel with no power sensor: no made-up 0 W");
        monitor.setPanelVisible(false);
    }

    void desktop() {
        desktop_ = std::make_unique<Monitored>(grouping_, std::nullopt);
        HeatMonitor& monitor = *desktop_->monitor;
        const MenuBarState& state = desktop_->state;
        monitor.setPanelVisible(true);
        monitor.receive(sample(22, desktopFan(1318), {42, 38}, systemWatts(11), 2, {}, {}, SensorStatus::available));
        read(*desktop_);
        onText(has("fans at idle speed") && lacks("sped up") && lacks("running"),
               "desktop idle: a fan resting above its minimum is idle");
        // The fan does turn, at 1318 RPM, but the menu bar treats idling like standing still and
        // leaves the word "idle" to the accessibility label.
        onState(still(state) && state.accessibilityLabel.find("idle") != std::string::npos,
                "desktop idle: menu bar shows no speed", state);
        monitor.receive(sample(24, desktopFan(2400), {42, 38}, systemWatts(11), 2, {makeAppHeat(xcodeSource, 0.8, 14)}, {},
                               SensorStatus::available));
        read(*desktop_);
        onText(has("xcode is spinning up your fans"), "desktop spin-up: names the app");
        onState(state.title == compactRPM(2400) && state.symbol == "fan.fill", "desktop spin-up: menu bar shows the speed",
                state);
        monitor.setPanelVisible(false);
    }

    void tool() {
        // The only renderer here that is given an expandedKey: the key of the single app in the
        // sample below.
        tool_ = std::make_unique<Monitored>(grouping_, std::string(node.key));
        HeatMonitor& monitor = *tool_->monitor;
        monitor.setPanelVisible(true);
        monitor.receive(sample(26, fanPair(2500), {75, 45}, systemWatts(24.5), 10, {makeAppHeat(node, 1.0, 8)}, {},
                               SensorStatus::available));
        read(*tool_);
        // Finding the first button's title shows that the buttons were drawn and read, so the
        // absence of Quit means something.
        onText(has("open activity monitor") && lacks("quit node"), "command-line tool: no Quit button");
    }

    // Refreshes the main monitor, whose panel is open, with a stream of changing samples.
    void stress(int64_t iterations) {
        static const char* const names[] = {"Xcode", "Google Chrome", "Safari", "Final Cut Pro", "node", "Docker"};
        HeatMonitor& monitor = *main_->monitor;
        const int64_t loops = stressLoopCount(iterations);
        std::vector<std::optional<double>> footprints;
        std::string latestTitle;
        for (int64_t n = 0; n < loops; ++n) {
            std::vector<AppHeat> apps;
            for (int k = 0; k < 6; ++k) {
                // Turns the list by one place per refresh, so another app leads each time: n = 0
                // starts with Xcode, n = 1 with Google Chrome, and n = 6 with Xcode again.
                const std::string name = names[(n % 6 + k) % 6];
                // The shares add up to one, 0.5 plus five times 0.1, and the watts fall from 12 to
                // 7, so the first app is clearly the hottest.
                apps.push_back(makeAppHeat(source("stress." + name, name), k == 0 ? 0.5 : 0.1, 12 - k));
            }
            const double r = stressFanSpeed(n);
            // Times go on from 32, after the scenario's last sample at 26. Temperature and power
            // follow the fans by the same rule as the scenario's figures: 3600 RPM gives 86 and 30
            // W.
            Measurement m = sample(32 + 2 * double(n), fanPair(r), {r / 100 + 50, 45}, systemWatts(r / 200 + 12), 10,
                                   std::move(apps), {}, SensorStatus::available);
            // Passed without a move, because the expected headline is built from m right after.
            monitor.receive(m);
            latestTitle = HeadlineText(true, SensorStatus::available, m.fans, m.apps, std::nullopt, grouping_).title;
            // Settling comes before the footprint, so on a refresh that does both, memory is
            // measured after the panel has settled.
            if (n % 25 == 0) main_->renderer->settle();
            if (takesFootprint(n, loops)) footprints.push_back(env_.footprint ? env_.footprint() : physFootprintMB());
        }
        // The panel is read once, after the loop, so this recognition takes no part in the
        // footprints. It must show the headline of the very last sample.
        read(*main_);
        log_.check(has(latestTitle), stressLabel(iterations),
                   [&] { return "expected '" + latestTitle + "'; saw " + sawText(current_); });
        const MemoryVerdict memory = memoryVerdict(footprints);
        // A verdict that was not checked prints nothing and counts neither as a pass nor as a
        // failure.
        if (!memory.checked) return;
        out_ << memory.line << "\n";
        log_.check(memory.passes, "stress: memory doesn't keep growing with refreshes", [&] { return memory.saw; });
    }

    const UIRefreshEnvironment& env_;
    std::ostream& out_;
    CheckLog log_;
    DigitGrouping grouping_;
    Date start_;
    RecognizedText current_;
    // Built one after another by the scenario and kept until the check ends; stress needs main_
    // again.
    std::unique_ptr<Monitored> main_, intel_, desktop_, tool_;
};

}  // namespace

// Refuses a bad iteration count first, then a missing recognition module, both with status 1 and
// before any monitor is built. The module matters only when the environment brings no reader of
// its own.
int checkUIRefresh(int64_t iterations, const UIRefreshEnvironment& environment) {
    std::ostream& out = environment.out ? *environment.out : std::cout;
    if (const auto refusal = iterationsRefusal(iterations)) {
        out << *refusal << std::endl;
        return 1;
    }
    // Without the recognition module nothing could be read back: say so instead of failing
    // every check.
    if (!environment.read) {
        if (const TextRecognitionModule& module = textRecognitionModule(); !module.recognize) {
            std::cerr << "Text recognition is unavailable: " << module.problem << "\n";
            return 1;
        }
    }
    const int status = RefreshCheck(environment, out).run(iterations);
    out.flush();
    return status;
}

}  // namespace calvane
