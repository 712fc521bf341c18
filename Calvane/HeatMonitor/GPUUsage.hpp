// The GPU figures of one sample: GPU time per process and the GPU busy figure.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

namespace calvane {

struct GPUUsage {
    std::map<int32_t, uint64_t> gpuTime;  // nanoseconds per process id
    std::optional<double> busyPercent;    // 0 to 100; absent when no driver publishes one
};

}  // namespace calvane
