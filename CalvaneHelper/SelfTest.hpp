// The daemon's `--self-test`: an end-to-end check of fan control inside this process, through
// the daemon's own service and XPC front over simulated fans, for any user. Prints one line
// per check and a summary; returns the process exit status (0 when every check passed).
#pragma once

#include <memory>
#include <ostream>

#include "CalvaneHelper/FakeFans.hpp"
#include "CalvaneHelper/SelfTestHarness.hpp"

namespace calvane {

// The entry's run: standard output, fresh simulated fans and the standard test timings.
int selfTest();

// A run that prints to `out` over `fans` with `configuration`. Everything it starts (queue,
// listeners, connections) is ended and its threads joined before it returns.
int selfTest(std::ostream& out, std::shared_ptr<FakeFans> fans, const selftest::Configuration& configuration);

}  // namespace calvane
