/*
 * Turns the figures of a finished measurement into the lines of a plain-text report and an exit
 * status. The small formatters each handle one kind of value and put a fixed text in place of a
 * missing one, and `dumpLines` joins their results in order. Nothing here samples or prints, and
 * the figures are only read, so the same input gives the same lines.
 */
#include "Calvane/DeveloperModes/MeasurementDump.hpp"

#include <cfenv>
#include <cmath>

#include "Calvane/DeveloperModes/SecondsUnit.hpp"
#include "CalvaneCore/Formatters.hpp"
#include "CalvaneCore/StatusTexts.hpp"

namespace calvane {
namespace {

// A speed as a whole number, the fraction dropped.
std::string whole(double rpm) {
    // A speed that is NaN or infinite reads as 0, which also keeps it away from the integer cast.
    if (!std::isfinite(rpm)) return "0";
    return std::to_string(static_cast<long long>(std::trunc(rpm)));
}

// The separator goes before each part but the first, so one part stands alone and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& parts, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += separator;
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string describeFan(const FanReading& fan, int fanCount) {
    std::string text = fan.name(fanCount) + " " + whole(fan.rpm) + " rpm (min " + whole(fan.minimumRPM) + ", max " +
                       whole(fan.maximumRPM) + ", target " + whole(fan.targetRPM) + ", ";
    // The idle speed is never shown below the minimum: with a minimum of 1350, a resting speed of
    // 1200 or none gives 1350, and one of 1500 gives 1500.
    if (fan.idlesAtMinimum) text += "idle " + whole(std::max(fan.minimumRPM, fan.restingRPM.value_or(0))) + ", ";
    return text + "level " + formatPercent(fan.level()) + ")";
}

std::string formatReading(std::optional<double> value, const std::string& suffix) {
    if (!value) return "\u2013";
    return formatFixed(*value, 1) + suffix;
}

// A missing list and an empty one read the same. Ten keys give the first eight and then " +2";
// exactly eight give no suffix.
std::string describeKeys(const std::optional<std::vector<std::string>>& keys) {
    if (!keys || keys->empty()) return "none";
    const size_t shown = std::min<size_t>(keys->size(), 8);
    std::string text = joined(std::vector<std::string>(keys->begin(), keys->begin() + static_cast<long>(shown)), " ");
    if (keys->size() > 8) text += " +" + std::to_string(keys->size() - 8);
    return text;
}

std::string formatElapsed(double seconds, std::string_view locale) {
    // Rounded half to even at one decimal (the default rounding mode of nearbyint).
    const double tenths = std::isfinite(seconds) ? std::nearbyint(seconds * 10) : 0;
    return secondsAbbreviated(formatFixed(tenths / 10, 1), locale);
}

std::vector<std::string> dumpLines(const DumpFigures& f) {
    std::vector<std::string> lines;
    lines.push_back("Hardware: " + f.systemSummary);
    lines.push_back("Sampled for " + formatElapsed(f.elapsedSeconds, f.locale) + ", " + std::to_string(f.samples) + " samples");

    // Each branch adds exactly one line, so the later lines keep their positions with or without
    // fans.
    if (f.fans.empty()) {
        lines.push_back("Fans: none found");
    } else {
        std::vector<std::string> fans;
        // Every fan is given the total number of fans, because its name is worked out from that
        // count.
        for (const auto& fan : f.fans) fans.push_back(describeFan(fan, static_cast<int>(f.fans.size())));
        lines.push_back("Fans: " + joined(fans, "; "));
    }

    lines.push_back("Temperatures: CPU " + formatReading(f.temperatures.cpu, "\u00B0C") + ", GPU " +
                    formatReading(f.temperatures.gpu, "\u00B0C") + " (SMC keys: CPU " +
                    describeKeys(f.cpuTemperatureKeys) + ", GPU " + describeKeys(f.gpuTemperatureKeys) + ")");

    // A missing reading leaves a dash in its own place, so one absent sensor does not shift or
    // hide the others.
    lines.push_back("Power: Mac " + formatReading(f.power.systemWatts, " W") + ", CPU " +
                    formatReading(f.power.cpuWatts, " W") + ", GPU " + formatReading(f.power.gpuWatts, " W") +
                    ", ANE " + formatReading(f.power.aneWatts, " W") + ", DRAM " +
                    formatReading(f.power.dramWatts, " W") + "; GPU busy " + formatReading(f.gpuUtilization, "%") +
                    " (SMC keys: " + describeKeys(f.powerKeys) + ")");

    const PowerMetric metric(f.power);
    lines.push_back("Power panel shows: " + metric.label + " " + metric.value.value_or("not measured"));

    // Processes are counted across all apps, not per app: rows with 2, 1 and 4 processes, 5 of
    // them measured, give "5 of 7".
    size_t total = 0, measured = 0;
    for (const auto& row : f.apps) {
        for (const auto& process : row.processes) {
            ++total;
            if (process.isMeasured) ++measured;
        }
    }
    lines.push_back("Per-process CPU energy: billed by the kernel for " + std::to_string(measured) + " of " +
                    std::to_string(total) +
                    " busy processes (the rest are estimated from CPU time, shown with \u2248)");

    lines.push_back("GPU drivers: " + joined(f.gpuReport, "; "));
    lines.push_back("IOReport energy groups: " + joined(f.energyChannelReport, "; "));

    // This sums what was assigned to the app rows; the line sets it beside the measured CPU and
    // GPU power for comparison.
    double attributed = 0;
    for (const auto& row : f.apps) attributed += row.watts;
    std::string line = "Attributed to apps this interval: " + formatFixed(attributed, 1) + " W";
    // One reading is enough for a sum, and the missing one adds nothing: CPU 6.5 W without a GPU
    // reading gives 6.5 W. With neither, the line says so instead of showing a misleading 0.0 W.
    if (f.power.cpuWatts || f.power.gpuWatts) {
        double measuredWatts = 0;
        if (f.power.cpuWatts) measuredWatts += *f.power.cpuWatts;
        if (f.power.gpuWatts) measuredWatts += *f.power.gpuWatts;
        line += " (CPU+GPU measured " + formatFixed(measuredWatts, 1) + " W)";
    } else {
        line += " (CPU and GPU power not measured)";
    }
    lines.push_back(line);
    lines.push_back("Apps measured: " + std::to_string(f.apps.size()) + " (names are listed in debug builds only)");
    return lines;
}

int dumpStatus(const DumpFigures& f) { return f.fans.empty() && f.apps.empty() ? 1 : 0; }

}  // namespace calvane
