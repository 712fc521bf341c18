// The serving daemon: builds the SMC connection, the fan hardware, the control queue and
// the service, the stop signals, the listener and the power events, in that order, and
// hands the main thread to the dispatch main loop. Every way out ends the process on the
// control queue with status 0 (fans back on automatic) or 1.
#pragma once

namespace calvane::helper {

[[noreturn]] void serve();

}  // namespace calvane::helper
