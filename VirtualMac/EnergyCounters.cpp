/*
 * Integrates the thermal model's power into running joules and converts them to whole-unit counts
 * on request. advance reads the model's current watts, so the model is stepped first; figures
 * changes nothing, so a fraction rounded away in one reading still counts in later ones.
 */
#include "VirtualMac/EnergyCounters.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace calvane::virtualmac {
namespace {

// A count of `joules` in units of `joulesPerUnit`, whole units only.
uint64_t count(double joules, double joulesPerUnit) {
    const double units = std::floor(joules / joulesPerUnit);
    // Zero, negative and non-finite counts become 0. The cap stays below the uint64_t maximum of
    // about 1.84e19, because converting a larger double is undefined.
    return units > 0 && std::isfinite(units) ? static_cast<uint64_t>(std::min(units, 1.8e19)) : 0;
}

}  // namespace

EnergyCounters::EnergyCounters(const MacProfile& profile)
    : hasCounters_(profile.platform == HardwarePlatform::appleSilicon), acceleratorClass_(profile.acceleratorClass) {}

void EnergyCounters::advance(double seconds, const ThermalModel& model) {
    // Written as a negation so that NaN is turned away too; one such step would spoil the sums for
    // good.
    if (!(seconds > 0) || !std::isfinite(seconds)) return;
    // The efficiency cluster carries the idle draw and a tenth of the rest; the two
    // performance clusters share what remains.
    const double cpu = std::max(0.0, model.cpuWatts());
    const double idle = std::min(cpu, model.constants().idleCPUWatts);
    // With 1 W idle and 11 W in total, this gives 1 + 0.1 * 10 = 2 W, leaving 4.5 W for each
    // performance cluster.
    const double efficiency = idle + 0.1 * (cpu - idle);
    const double performance = (cpu - efficiency) / 2;
    clusters_[0] += efficiency * seconds;
    clusters_[1] += performance * seconds;
    clusters_[2] += performance * seconds;
    gpu_ += std::max(0.0, model.gpuWatts()) * seconds;
    ane_ += std::max(0.0, model.aneWatts()) * seconds;
    dram_ += std::max(0.0, model.dramWatts()) * seconds;
}

ioreport::VirtualMacEnergy EnergyCounters::figures(const ThermalModel& model) const {
    ioreport::VirtualMacEnergy out;
    if (hasCounters_) {
        const auto channel = [](const char* name, const char* unit, double joules, double joulesPerUnit) {
            return ioreport::Channel{ioreport::energyModelGroup, name, unit, count(joules, joulesPerUnit), 0};
        };
        // Summed before rounding, so it can exceed the sum of the cluster counts: three clusters
        // at 0.6 mJ each show 0, the total 1.
        const double cpu = std::accumulate(clusters_.begin(), clusters_.end(), 0.0);
        out.channels = {
            channel("EACC_CPU", "mJ", clusters_[0], 1e-3), channel("PACC0_CPU", "mJ", clusters_[1], 1e-3),
            channel("PACC1_CPU", "mJ", clusters_[2], 1e-3), channel("CPU Energy", "mJ", cpu, 1e-3),
            channel("GPU0", "mJ", gpu_, 1e-3),          channel("GPU Energy", "nJ", gpu_, 1e-9),
            channel("ANE0", "mJ", ane_, 1e-3),          channel("DRAM0", "mJ", dram_, 1e-3),
        };
    }
    out.accelerators.push_back(
        {acceleratorClass_, {{"Device Utilization %", static_cast<int64_t>(std::lround(model.gpuLoad() * 100))}}});
    return out;
}

}  // namespace calvane::virtualmac
