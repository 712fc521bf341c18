/*
 * Writes the SMC's fan, temperature and power keys as text, one line each. The overload with
 * arguments does the work on whatever source, summary and date it is given; the other supplies the
 * system's own.
 */
#include "Calvane/DeveloperModes/SMCKeyDump.hpp"

#include <chrono>
#include <iostream>

#include "Calvane/HeatMonitor/SMC.hpp"
#include "CalvaneCore/SMCDump.hpp"
#include "Platform/Kernel/HostFacts.hpp"

namespace calvane {

int dumpSMCKeys(std::ostream& out, const std::shared_ptr<SMCKeySource>& smc, const std::string& summary, Date now) {
    if (!smc) {
        out << "# Couldn't open the SMC.\n";
        return 1;
    }
    // The calendar date in UTC: the first ten characters of the ISO 8601 form.
    const std::string day = iso8601String(now).value_or("0000-00-00").substr(0, 10);
    out << "# " << summary << "\n";
    out << "# Recorded with Calvane --smc-keys on " << day << ".\n";
    out << "\n";
    int written = 0;
    for (const uint32_t code : smc->allKeys()) {
        const std::string name = SMCDecoding::string(code);
        // Other keys are dropped by name before their value is read.
        if (name.empty() || (name[0] != 'F' && name[0] != 'T' && name[0] != 'P')) continue;
        const auto value = smc->value(code);
        // An unreadable key leaves no line and is not counted, so the final count matches the
        // lines written.
        if (!value) continue;
        out << SMCDump::line(name, *value) << "\n";
        ++written;
    }
    out << "# " << written << " keys\n";
    out.flush();
    return written == 0 ? 1 : 0;
}

int dumpSMCKeys() {
    const auto unixSeconds = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const std::shared_ptr<SMCKeySource> smc = SMC::open();
    // The summary is fetched only when the SMC opened, since the failure path never prints it.
    return dumpSMCKeys(std::cout, smc, smc ? systemSummary() : std::string(), Date::fromUnixSeconds(unixSeconds));
}

}  // namespace calvane
