// What the sampler reads with. The sampler takes these from factories so that it runs the
// same against the system's readers and against fakes in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Calvane/HeatMonitor/GPUUsage.hpp"
#include "CalvaneCore/Date.hpp"
#include "CalvaneCore/HeatSource.hpp"
#include "CalvaneCore/Readings.hpp"
#include "CalvaneCore/SMCValue.hpp"

namespace calvane {

// The energy counters: watts of CPU, GPU, neural engine and memory since the last sample.
class EnergySampler {
public:
    virtual ~EnergySampler() = default;
    // Absent when the interval gives no reading (also the first sample after `reset`).
    virtual std::optional<PowerReading> sample() = 0;
    // Forgets the previous sample, so the next one yields nothing.
    virtual void reset() = 0;
};

// The per-process counters.
class ProcessSource {
public:
    virtual ~ProcessSource() = default;
    virtual CounterSnapshot snapshot(const std::map<int32_t, uint64_t>& gpuTime, double uptime) = 0;
    // The command of the process as the last process listing gave it, if any.
    virtual std::optional<std::string> listedCommand(int32_t pid) = 0;
};

// The source a process's heat is billed to, and its display name.
struct ResolvedProcess {
    HeatSource source;
    std::string name;
};

class SourceLookup {
public:
    virtual ~SourceLookup() = default;
    // `startTime` and `program` as the newest snapshot has them, `command` from the listing.
    virtual ResolvedProcess resolve(int32_t pid, uint64_t startTime, const std::string& program,
                                    const std::optional<std::string>& command) = 0;
    // Keeps only the cached processes whose ids are in `live`.
    virtual void prune(const std::set<int32_t>& live) = 0;
};

struct SamplerReaders {
    HardwarePlatform platform = HardwarePlatform::appleSilicon;
    FanRest fanRest = FanRest::stops;
    // Opened lazily at the first sample; none when the SMC or the counters can't be opened.
    std::function<std::shared_ptr<SMCKeySource>()> openSMC;
    std::function<std::unique_ptr<EnergySampler>()> openEnergy;
    std::function<GPUUsage()> gpuUsage;
    std::shared_ptr<ProcessSource> processes;
    std::shared_ptr<SourceLookup> resolver;
    std::function<Date()> now;        // wall clock
    std::function<double()> uptime;  // seconds of system uptime
};

}  // namespace calvane
