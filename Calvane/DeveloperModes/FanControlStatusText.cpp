/*
 * Builds one line of text from a fan-control status by appending its parts in a fixed order. Small
 * helpers turn each number, mode and time into text and answer "?" for a number they cannot
 * represent, so a bad figure never stops the line from being built.
 */
#include "Calvane/DeveloperModes/FanControlStatusText.hpp"

#include <cmath>
#include <charconv>

#include <QDateTime>

namespace calvane {
namespace {

// A custom target with at least one decimal place ("2400.0", "2400.5"); "?" when not finite.
std::string rpmWithDecimal(double value) {
    if (!std::isfinite(value)) return "?";
    // The shortest form that reads back as the same number, then ".0" when it has no point.
    char text[64];
    // The shortest form of a double takes far fewer than 64 characters, so the error code needs no
    // check.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string result(text, end);
    // 2400 is written as "2400" and becomes "2400.0"; 1e+23 has an exponent and is left as it is.
    if (result.find_first_of(".eE") == std::string::npos) result += ".0";
    return result;
}

// Speeds of 2400 for fan 0 and 2650 for fan 1 give "custom([0: 2400.0, 1: 2650.0])"; an empty set
// gives "custom([])".
std::string modeText(const FanControlMode& mode) {
    switch (mode.value) {
        case FanControlMode::automatic: return "automatic";
        case FanControlMode::fullSpeed: return "fullSpeed";
        case FanControlMode::custom: break;
    }
    std::string text = "custom([";
    bool first = true;
    for (const auto& [index, rpm] : mode.customSpeeds) {  // by index
        if (!first) text += ", ";
        first = false;
        text += std::to_string(index) + ": " + rpmWithDecimal(rpm);
    }
    return text + "])";
}

std::string revertTime(Date date, const QLocale& locale, const QTimeZone& zone) {
    const double seconds = date.unixSeconds();
    // At the limit, 1e14 s is 1e17 ms, well inside a 64-bit integer, so the cast below stays
    // defined.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14) return "?";
    // Rounding down also holds before 1970: -0.0005 s becomes -1 ms, not 0.
    const auto when = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(seconds * 1000)), zone);
    return locale.toString(when.time(), QLocale::ShortFormat).toStdString();
}

}  // namespace

std::string wholeFigure(double value) {
    const double whole = std::trunc(value);
    // The bounds are -2^63, which fits, and 2^63, which does not, hence `<` on one side and `>=`
    // on the other. NaN and infinity pass through `trunc` unchanged and are caught here.
    if (!std::isfinite(whole) || whole < -9223372036854775808.0 || whole >= 9223372036854775808.0) return "?";
    return std::to_string(static_cast<long long>(whole));
}

std::string describeStatus(const FanControlStatus& status, const QLocale& locale, const QTimeZone& zone) {
    std::string line = "protocol " + std::to_string(status.protocolVersion);
    line += ", ";
    line += status.support.value == FanControlSupport::supported ? "supported"
                                                                 : "unsupported (" + status.support.reason + ")";
    line += ", mode " + modeText(status.mode) + ", ";
    bool first = true;
    for (const auto& fan : status.fans) {
        if (!first) line += ", ";
        first = false;
        line += "fan " + std::to_string(fan.index) + " " + (fan.rpm ? wholeFigure(*fan.rpm) : "?") + " rpm (" +
                wholeFigure(fan.minimumRPM) + "\u2013" + wholeFigure(fan.maximumRPM) + ")";
    }
    line += ", CPU ";
    line += status.dieTemperature ? wholeFigure(*status.dieTemperature) + "\u00B0" : "?";
    line += ", last revert ";
    if (!status.lastRevert)
        line += "none";
    else
        line += std::string(status.lastRevert->reason.rawValue()) + " at " +
                revertTime(status.lastRevert->date, locale, zone);
    return line;
}

}  // namespace calvane
