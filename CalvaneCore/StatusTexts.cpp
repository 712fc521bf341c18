/*
 * Turns fan readings, heat sources, a CPU temperature and power figures into the strings the panel
 * and the status item display. HeadlineText picks a culprit first, then words the title by sensor
 * status and, when the fans can be read, by what they do. FanSummary condenses the fan list into a
 * few flags and a top speed, and the headline and MenuBarState both build on it, so the two agree
 * about the same readings. Nothing is remembered between calls: equal input gives equal text.
 */
#include "CalvaneCore/StatusTexts.hpp"

#include <algorithm>
#include <cmath>

#include "CalvaneCore/SystemProcesses.hpp"
#include "CalvaneCore/RawValue.hpp"

namespace calvane {
namespace {

// A culprit must have produced more than this much heat, in watts, to be named.
constexpr double culpritMinimumHeat = 0.05;
// A culprit this hot, in watts, or a chip this hot, in °C, makes the Mac warm.
constexpr double warmHeat = 2;
constexpr double warmTemperature = 60;
// Share of recent heat, in whole percent as the detail shows it, from which a culprit is
// said to spin up the fans (a share of 0.196 reads "20%" and names the app too).
constexpr int64_t spinUpPercent = 20;

constexpr std::string_view cantReadFans = "Calvane can't read this Mac's fan sensors.";

// What all fans together do.
struct FanSummary {
    bool spinning = false;        // some fan at 1 RPM or more
    bool aboveIdle = false;       // some fan above its idle speed
    bool idlesAtMinimum = false;  // some fan idles at its minimum
    double topRPM = 0;            // the highest speed, 0 without fans

    // The flags are joined over the whole list, so one fast fan is enough to set aboveIdle. The
    // first fan sets topRPM outright and later ones replace it only when faster: 1200, 2400 and
    // 1800 RPM give 2400.
    explicit FanSummary(const std::vector<FanReading>& fans) {
        for (size_t i = 0; i < fans.size(); ++i) {
            const auto& fan = fans[i];
            spinning = spinning || fan.isSpinning();
            aboveIdle = aboveIdle || fan.isAboveIdle();
            idlesAtMinimum = idlesAtMinimum || fan.idlesAtMinimum;
            if (i == 0 || fan.rpm > topRPM) topRPM = fan.rpm;
        }
    }
};

}  // namespace

const std::array<SensorStatus, 3> SensorStatus::allCases{SensorStatus::available, SensorStatus::noFans,
                                                         SensorStatus::unavailable};

std::string_view SensorStatus::rawValue() const {
    switch (value) {
        case available: return "available";
        case noFans: return "noFans";
        case unavailable: return "unavailable";
    }
    return {};
}

std::optional<SensorStatus> SensorStatus::fromRawValue(std::string_view raw) {
    return caseWithRawValue(allCases, raw);
}

HeadlineText::HeadlineText(std::string title, std::string subtitle)
    : title(std::move(title)), subtitle(std::move(subtitle)) {}

// Takes the first match without comparing heat, so the answer is the hottest app only if the
// caller passes the list ranked. With kernel_task first and a browser second, the browser is
// returned; a list holding just the kernel task gives nothing.
std::optional<AppHeat> HeadlineText::culprit(const std::vector<AppHeat>& in) {
    for (const auto& app : in)
        if (app.source.key != SystemProcesses::kernelTaskKey) return app;
    return std::nullopt;
}

HeadlineText::HeadlineText(bool hasMeasured, SensorStatus sensors, const std::vector<FanReading>& fans,
                           const std::vector<AppHeat>& apps, std::optional<double> cpuTemperature,
                           const DigitGrouping& grouping) {
    // Until something has been measured, the other arguments are ignored, so empty lists are not
    // mistaken for a cool, quiet Mac.
    if (!hasMeasured) {
        title = "Measuring\u2026";
        subtitle = "Calvane needs a few seconds to see which apps are working.";
        return;
    }
    auto culprit = HeadlineText::culprit(apps);
    // The negated comparison also drops a heat that is NaN, and exactly 0.05 W is too little. No
    // later app is tried, because in a ranked list it would be no hotter.
    if (culprit && !(culprit->heat > culpritMinimumHeat)) culprit.reset();
    std::optional<std::string> detail;
    // Rounded once and used for both the detail and the spin-up test, so the sentence and the
    // title cannot contradict each other.
    const int64_t percent = culprit ? roundedInt(culprit->share * 100) : 0;
    if (culprit)
        detail = std::to_string(percent) + "% of recent heat, about " +
                 formatWatts(culprit->heat) + ".";
    // The finite test matters for infinity, which would otherwise pass the comparison; 60 °C
    // itself already counts as warm.
    const bool warm = (culprit && culprit->heat >= warmHeat) ||
                      (cpuTemperature && std::isfinite(*cpuTemperature) && *cpuTemperature >= warmTemperature);
    const std::string heatsMost = culprit ? culprit->source.name + " is heating your Mac the most" : "";

    // Without usable fan readings both of the first two cases return here, so the fan list is
    // consulted only when the sensors are available.
    switch (sensors.value) {
        case SensorStatus::noFans:
            title = culprit ? heatsMost : warm ? "Your Mac is warm" : "Your Mac is cool";
            subtitle = detail ? *detail : "Nothing is working hard.";
            return;
        // The temperature plays no part in this title, and the subtitle mentions the unreadable
        // sensors whether or not there is a culprit.
        case SensorStatus::unavailable:
            title = culprit ? heatsMost : "Nothing is working hard";
            subtitle = detail ? *detail + " " + std::string(cantReadFans) : std::string(cantReadFans);
            return;
        case SensorStatus::available:
            break;
    }

    const FanSummary summary(fans);
    const std::string speedLabel = summary.spinning ? "Fans at " + formatRPM(summary.topRPM, grouping) : "Fans off";
    const std::string quietLabel = summary.spinning && summary.idlesAtMinimum ? "Fans at idle speed" : "Fans are off";
    if (summary.aboveIdle) {
        // Blame needs a culprit with at least 20 percent. One with 12 percent is left out of the
        // title but still described in the subtitle. The fallback wording depends on the idle
        // state: fans that idle at their minimum have "sped up", others have started "running".
        if (culprit && percent >= spinUpPercent) title = culprit->source.name + " is spinning up your fans";
        else if (summary.idlesAtMinimum) title = "Your fans have sped up";
        else title = "Your fans are running";
    } else if (culprit) {
        title = quietLabel + ". " + culprit->source.name + " is warming your Mac";
    } else {
        title = quietLabel + (warm ? ". Your Mac is warm" : ". Your Mac is cool and quiet");
    }
    subtitle = detail ? *detail + " " + speedLabel + "." : speedLabel + ". Nothing is working hard.";
}

MenuBarState::MenuBarState(std::string title, std::string symbol, std::string accessibilityLabel)
    : title(std::move(title)), symbol(std::move(symbol)), accessibilityLabel(std::move(accessibilityLabel)) {}

// The speed text needs both the setting and a fan above idle, so idle fans take up no room beside
// the symbol. The accessibility label states the speed of spinning fans even when the setting is
// off.
MenuBarState::MenuBarState(const std::vector<FanReading>& fans, bool showsSpeed, const DigitGrouping& grouping) {
    const FanSummary summary(fans);
    const std::string speed = grouping.format(roundedInt(summary.topRPM));
    title = showsSpeed && summary.aboveIdle ? compactRPM(summary.topRPM) : "";
    symbol = summary.aboveIdle ? "fan.fill" : "fan";
    // The order counts: above idle is tested before merely spinning, and "fans off" is claimed
    // only if at least one fan was reported. An empty list yields the bare name.
    if (summary.aboveIdle) accessibilityLabel = "Calvane, fans at " + speed + " RPM";
    else if (summary.spinning) accessibilityLabel = "Calvane, fans idle at " + speed + " RPM";
    else if (!fans.empty()) accessibilityLabel = "Calvane, fans off";
    else accessibilityLabel = "Calvane";
}

MenuBarState MenuBarState::initial() { return {"", "fan", "Calvane"}; }

PowerMetric::PowerMetric(std::string label, std::optional<std::string> value)
    : label(std::move(label)), value(std::move(value)) {}

// Tests whether a figure is present, not its size, so a system reading of 0 W still wins over the
// CPU's. With neither figure the label stays "Mac Power" and value stays empty.
PowerMetric::PowerMetric(const PowerReading& power) {
    if (power.systemWatts) {
        label = "Mac Power";
        value = formatWatts(*power.systemWatts);
    } else if (power.cpuWatts) {
        label = "CPU Power";
        value = formatWatts(*power.cpuWatts);
    } else {
        label = "Mac Power";
    }
}

}  // namespace calvane
