// The sampler's readers on this system: the application's SMC client, the energy counters,
// the GPU figures, the process scanner and the source resolver, with the host's platform.
#pragma once

#include <string>

#include "Calvane/HeatMonitor/SamplerReaders.hpp"

namespace calvane {

// `procRoot` is where the process scanner and the resolver find the processes (tests give a
// folder that holds only their own).
SamplerReaders makeSystemSamplerReaders(const std::string& procRoot = "/proc");

}  // namespace calvane
