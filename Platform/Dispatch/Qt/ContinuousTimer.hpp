// A one-shot timer on the continuous clock, fired on Qt's thread: time the machine spends
// asleep counts towards it.
#pragma once

#include <functional>

namespace calvane::dispatch {

// Calls `fire` on the calling thread's Qt event loop once `seconds` have passed on the
// continuous clock since `start` (a continuousSeconds() reading). Returns false when no
// such timer can be made; `fire` is then never called.
bool fireOnContinuousClock(double start, double seconds, std::function<void()> fire);

}  // namespace calvane::dispatch
