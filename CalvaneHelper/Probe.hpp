// The daemon's `--probe`: a read-only report of what it sees of this Mac's fans and
// sensors (machine, fan keys with values, types and write permission, speeds and ranges,
// unlock key, key scheme, chip temperature, support). Needs no root rights.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "CalvaneCore/FanControlProtocol.hpp"
#include "CalvaneHelper/SMCConnection.hpp"
#include "Platform/Kernel/SystemFacts.hpp"

namespace calvane {

// Writes the report to `out` for the machine `facts` describes; 1 when the SMC cannot be
// opened, else 0.
int probe(std::ostream& out, const SystemFacts& facts);
// The same for this process's machine, on standard output.
int probe();

// "FNum=2 (ui8, read-only)", "F0Md missing", "F0Tg=? (flt, writable)".
std::string describeKey(std::string_view key, SMCConnection& smc);
// "1200–5779 rpm, plausible".
std::string describeRange(const FanLimits& limits);
// A number with its fraction dropped; beyond the 64-bit range, that range's end.
std::string wholeNumber(double value);

}  // namespace calvane
