// `--dump`: runs the monitor for a few seconds without a user interface, then prints what the
// hardware is and what was sampled. The text is built from plain figures (`DumpFigures`)
// so that it can be checked without hardware.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CalvaneCore/HeatSource.hpp"
#include "CalvaneCore/Readings.hpp"

namespace calvane {

// A fan's text: "Left 3583 rpm (min 1350, max 5350, target 3583, level 56%)".
std::string describeFan(const FanReading& fan, int fanCount);
// "–" when absent, else the value with one decimal (C locale) and the suffix.
std::string formatReading(std::optional<double> value, const std::string& suffix);
// "none" for no keys, else the first eight joined with spaces, then " +<rest>" when more.
std::string describeKeys(const std::optional<std::vector<std::string>>& keys);
// Seconds with one decimal, rounded half to even, with the unit as `locale` (a POSIX locale
// name) abbreviates seconds: "12.0 sec" in English, "12.0 Sek." in German.
std::string formatElapsed(double seconds, std::string_view locale);

// What the dump reports, as read after the wait.
struct DumpFigures {
    std::string systemSummary;
    double elapsedSeconds = 0;
    std::string locale = "C";  // the user's, for the unit of the elapsed time
    std::size_t samples = 0;
    std::vector<FanReading> fans;
    TemperatureReading temperatures;
    std::optional<std::vector<std::string>> cpuTemperatureKeys, gpuTemperatureKeys, powerKeys;
    PowerReading power;
    std::optional<double> gpuUtilization;
    std::vector<AppHeat> apps;
    std::vector<std::string> gpuReport;
    std::vector<std::string> energyChannelReport;
};

// The eleven lines of the dump, in order.
std::vector<std::string> dumpLines(const DumpFigures& figures);

// Exit status: 1 when the monitor ended with neither fans nor apps.
int dumpStatus(const DumpFigures& figures);

}  // namespace calvane
