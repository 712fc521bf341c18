/*
 * Builds the set of readers that the sampler runs on. Three adapters fit the energy reporter, the
 * process scanner and the source resolver to the sampler's interfaces, and
 * makeSystemSamplerReaders() puts them together with the clocks and the host's facts. The process
 * readers are made at once, while the SMC and the energy counters wait until their functions are
 * called. The scanner and the resolver get the same `procRoot`, so that an id found by one means
 * the same process to the other.
 */
#include "Calvane/HeatMonitor/SystemSamplerReaders.hpp"

#include <chrono>
#include <ctime>

#include "Calvane/HeatMonitor/EnergyReporter.hpp"
#include "Calvane/HeatMonitor/GPUFigures.hpp"
#include "Calvane/HeatMonitor/ProcessScanner.hpp"
#include "Calvane/HeatMonitor/SMC.hpp"
#include "Calvane/HeatMonitor/SourceResolver.hpp"
#include "Platform/IORegistry/DRM.hpp"
#include "Platform/Kernel/HostFacts.hpp"

namespace calvane {
namespace {

class ReporterEnergy : public EnergySampler {
public:
    explicit ReporterEnergy(std::shared_ptr<EnergyReporter> reporter) : reporter_(std::move(reporter)) {}
    std::optional<PowerReading> sample() override { return reporter_->sample(); }
    void reset() override {
        // Both parts of the reporter's state go together, so that nothing measured before the
        // reset is carried into later samples.
        reporter_->previous.reset();
        reporter_->power = EnergyModelPower();
    }

private:
    std::shared_ptr<EnergyReporter> reporter_;
};

class ScannerProcesses : public ProcessSource {
public:
    explicit ScannerProcesses(const std::string& procRoot) : scanner_(machTicksToNanoseconds(), procRoot) {}
    CounterSnapshot snapshot(const std::map<int32_t, uint64_t>& gpuTime, double uptime) override {
        return scanner_.snapshot(gpuTime, uptime);
    }
    std::optional<std::string> listedCommand(int32_t pid) override { return scanner_.listedCommand(pid); }

private:
    ProcessScanner scanner_;
};

class ResolverLookup : public SourceLookup {
public:
    explicit ResolverLookup(const std::string& procRoot) : resolver_(proc::ProcFS(procRoot)) {}
    ResolvedProcess resolve(int32_t pid, uint64_t startTime, const std::string& program,
                            const std::optional<std::string>& command) override {
        auto [source, name] = resolver_.resolve(pid, startTime, program, command);
        // Names from a structured binding are not moved implicitly; without std::move both would
        // be copied.
        return {std::move(source), std::move(name)};
    }
    void prune(const std::set<int32_t>& live) override {
        // Works on the resolver's cache directly. With 10, 11 and 12 cached and 10 and 12 live,
        // only 11 is dropped; an empty `live` clears the cache.
        std::erase_if(resolver_.cache, [&](const auto& entry) { return !live.contains(entry.first); });
    }

private:
    SourceResolver resolver_;
};

// Seconds on a monotonic clock that does not count suspended time, like the Mac's uptime.
double systemUptime() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // Joins both parts into fractional seconds: 12 s and 500,000,000 ns give 12.5.
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

SamplerReaders makeSystemSamplerReaders(const std::string& procRoot) {
    SamplerReaders readers;
    readers.platform = isIntelMac() ? HardwarePlatform::intel : HardwarePlatform::appleSilicon;
    readers.fanRest = hostFanRest();
    readers.openSMC = []() -> std::shared_ptr<SMCKeySource> { return SMC::open(); };
    readers.openEnergy = []() -> std::unique_ptr<EnergySampler> {
        auto reporter = EnergyReporter::init();
        // A null result is how the caller learns that there are no energy counters.
        if (!reporter) return nullptr;
        return std::make_unique<ReporterEnergy>(std::move(reporter));
    };
    // One registry for the readers' life: its DRM scanner remembers the processes' GPU descriptors.
    readers.gpuUsage = [registry = io::systemRegistry()] { return gpuUsage(registry); };
    readers.processes = std::make_shared<ScannerProcesses>(procRoot);
    readers.resolver = std::make_shared<ResolverLookup>(procRoot);
    // Wall time can jump when the clock is set, so intervals belong to `uptime`; this one is for
    // dates. The double keeps the fraction of a second.
    readers.now = [] {
        const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
        return Date::fromUnixSeconds(std::chrono::duration<double>(since1970).count());
    };
    readers.uptime = systemUptime;
    return readers;
}

}  // namespace calvane
