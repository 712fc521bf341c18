// The sampler's readers on this system: the application's SMC client, the energy counters,
// the GPU figures, the process scanner and the source resolver, with the host's platform.
#pragma once

#include "Calvane/HeatMonitor/SamplerReaders.hpp"

namespace calvane {

SamplerReaders makeSystemSamplerReaders();

}  // namespace calvane
