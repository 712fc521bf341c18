// `--smc-keys`: records every readable fan (F), temperature (T) and power (P) key of the SMC
// as dump lines between a short header and a count, so the output can be replayed later.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "CalvaneCore/Date.hpp"
#include "CalvaneCore/SMCValue.hpp"

namespace calvane {

// Writes the dump of `smc` (none: the SMC did not open) to `out`; `summary` is the host
// summary and `now` the recording moment. Returns 0 when at least one key was written.
int dumpSMCKeys(std::ostream& out, const std::shared_ptr<SMCKeySource>& smc, const std::string& summary, Date now);

// The mode as the application runs it: the system's SMC, host summary and clock.
int dumpSMCKeys();

}  // namespace calvane
