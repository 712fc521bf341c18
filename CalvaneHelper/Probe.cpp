/*
 * Prints a plain-text account of the machine's fans and sensors, read through one SMC connection
 * that the fan hardware object shares. Opening it comes right after the model line, and a failure
 * there ends the report with status 1. Later values that can't be read print as a placeholder and
 * leave the status at 0. Small formatting functions turn keys, ranges and numbers into the text of
 * each line.
 */
#include "CalvaneHelper/Probe.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>

#include "CalvaneCore/FanControlEngine.hpp"
#include "CalvaneCore/FanControlPolicy.hpp"
#include "CalvaneCore/SMCKeys.hpp"
#include "CalvaneHelper/SMCFanHardware.hpp"
#include "Platform/Kernel/HostFacts.hpp"

namespace calvane {
namespace {

// The format must take exactly one double. Output past 63 characters is cut off, since the buffer
// also holds the terminator.
std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Key types arrive padded to four characters, so "ui8 " becomes "ui8"; text made of blanks alone
// becomes empty.
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos) return "";
    const auto last = text.find_last_not_of(" \t\n\r\f\v");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

std::string wholeNumber(double value) {
    // 2^63 is the first double past the largest 64-bit integer.
    if (std::isnan(value)) return "0";
    // Both bounds are tested before the cast, because converting a double outside the 64-bit range
    // is undefined. The lower test is strict since -2^63 itself still fits.
    if (value >= 9223372036854775808.0) return std::to_string(std::numeric_limits<int64_t>::max());
    if (value < -9223372036854775808.0) return std::to_string(std::numeric_limits<int64_t>::min());
    return std::to_string(static_cast<int64_t>(std::trunc(value)));
}

// Keeps two failures apart: a key without information is "missing", while a known key whose value
// can't be had prints "?" beside its type and permission.
std::string describeKey(std::string_view key, SMCConnection& smc) {
    const auto info = smc.keyInfo(key);
    if (!info) return std::string(key) + " missing";
    const auto value = smc.readValue(key);
    return std::string(key) + "=" + (value ? formatted("%g", *value) : "?") + " (" + trimmed(info->type) + ", " +
           ((info->attributes & SMCKeyAttributes::writable) ? "writable" : "read-only") + ")";
}

std::string describeRange(const FanLimits& limits) {
    return wholeNumber(limits.minimumRPM) + "\u2013" + wholeNumber(limits.maximumRPM) + " rpm, " +
           (FanControlPolicy::isPlausible(limits) ? "plausible" : "IMPLAUSIBLE");
}

int probe(std::ostream& out, const SystemFacts& facts) {
    out << "Model: " << sysctlString(facts, "hw.model").value_or("?") << " ("
        << sysctlString(facts, "machdep.cpu.brand_string").value_or("?") << ")\n";
    const auto smc = SMCConnection::open();
    if (!smc) {
        out << "SMC: can't open AppleSMC\n" << std::flush;
        return 1;
    }
    // The sleep does nothing because only the switch to manual mode sleeps, and the report never
    // holds a fan.
    SMCFanHardware hardware(smc, detectIntelMac(facts), [](double) {});
    out << "Fans: " << wholeNumber(smc->readValue("FNum").value_or(0)) << "\n";

    const auto speeds = hardware.fanSpeeds();
    std::map<int64_t, FanLimits> limits;
    // Looked up by fan index, not list position: a fan whose keys don't resolve is left out, so
    // the two can differ.
    for (const auto& fan : hardware.limits()) limits.emplace(fan.index, fan);
    for (const auto& fan : hardware.fans()) {
        const auto speed = speeds.find(fan.index);
        const auto range = limits.find(fan.index);
        out << "  Fan " << fan.index << ": " << describeKey(fan.mode, *smc) << ", " << describeKey(*fan.target(), *smc)
            << ", actual " << (speed != speeds.end() ? wholeNumber(speed->second) + " rpm" : "?") << ", range "
            << (range != limits.end() ? describeRange(range->second) : "?") << "\n";
    }

    out << "Ftst unlock: ";
    if (hardware.hasUnlock()) {
        const auto value = smc->readValue(SMCFanKeys::unlock);
        out << "present (" << (value ? formatted("%g", *value) : "?") << ")\n";
    } else {
        out << "not present\n";
    }

    out << "Scheme: ";
    if (hardware.fans().empty()) out << "none\n";
    else if (hardware.fans().front().mode.ends_with("md")) out << "direct (lowercase F%dmd, M5 generation)\n";
    else if (hardware.hasUnlock()) out << "F%dMd with Ftst unlock (M1\u2013M4)\n";
    else out << "F%dMd direct\n";

    // Has to come before the sensor count below, because the first temperature reading is what
    // fills the sensor list.
    const auto temperature = hardware.dieTemperature();
    out << "Chip temperature: " << (temperature ? formatted("%.1f", *temperature) + "\u00b0C" : "unreadable")
        << " from " << hardware.dieSensors().size() << " sensors; thermal limit "
        << wholeNumber(FanControlEngine::Configuration::standard.thermalLimit) << "\u00b0C\n";

    const auto support = hardware.support();
    if (support.value == FanControlSupport::supported) out << "Support: supported\n";
    else out << "Support: unsupported: " << support.reason << "\n";
    out << std::flush;
    return 0;
}

int probe() { return probe(std::cout, processSystemFacts()); }

}  // namespace calvane
