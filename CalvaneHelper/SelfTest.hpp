// The daemon's `--self-test`: an end-to-end check of fan control inside this process over
// simulated fans. Returns the process exit status.
#pragma once

namespace calvane {

int selfTest();

}  // namespace calvane
