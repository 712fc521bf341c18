#include "CalvaneCore/HeatModel.hpp"
#include "CalvaneCore/Finite.hpp"

#include <algorithm>
#include <cmath>

namespace calvane {
namespace {

constexpr double nanosecondsPerSecond = 1e9;

// The rates of every process present in both snapshots with the same start time that
// did some work in the interval. Both maps are ordered by pid, so one merge walk pairs them.
std::vector<HeatModel::Rates> ratesOver(const CounterSnapshot& from, const CounterSnapshot& to, double dt) {
    std::vector<HeatModel::Rates> rates;
    rates.reserve(to.processes.size());
    auto earlierIt = from.processes.begin();
    for (const auto& [pid, later] : to.processes) {
        while (earlierIt != from.processes.end() && earlierIt->first < pid) ++earlierIt;
        if (earlierIt == from.processes.end()) break;
        const ProcessCounters& earlier = earlierIt->second;
        if (earlierIt->first != pid || earlier.startTime != later.startTime) continue;

        // Counters that run backwards count as no work.
        const auto delta = [](uint64_t before, uint64_t after) { return after >= before ? after - before : 0; };
        const uint64_t cpu = delta(earlier.cpuNanoseconds, later.cpuNanoseconds);
        const uint64_t gpu = delta(earlier.gpuNanoseconds, later.gpuNanoseconds);
        std::optional<double> measured;
        if (earlier.energyNanojoules && later.energyNanojoules) {
            measured = static_cast<double>(delta(*earlier.energyNanojoules, *later.energyNanojoules)) /
                       nanosecondsPerSecond / dt;
        }
        if (cpu > 0 || gpu > 0 || (measured && *measured > 0)) {
            rates.push_back({pid, static_cast<double>(cpu) / (nanosecondsPerSecond * dt), static_cast<double>(gpu),
                             measured});
        }
    }
    return rates;
}

// A row with no figures of its own yet.
AppHeat emptyRow(HeatSource source) { return AppHeat{std::move(source), 0, 0, 0, 0, 0, {}}; }

}  // namespace

std::vector<AppHeat> HeatModel::update(const CounterSnapshot& from, const CounterSnapshot& to,
                                       std::optional<double> cpuWatts, std::optional<double> gpuWatts,
                                       const SourceLookup& source, const NameLookup& name) {
    cpuWatts = finiteOrAbsent(cpuWatts);
    gpuWatts = finiteOrAbsent(gpuWatts);

    // Rows of this interval, by source key.
    std::vector<AppHeat> rows;
    std::unordered_map<std::string, std::size_t> rowIndex;

    const double dt = to.time - from.time;
    if (dt > 0) {  // no valid interval (also NaN): nothing is measured and nothing changes
        const std::vector<Rates> rates = ratesOver(from, to, dt);

        // Watts per busy core, from the processes whose energy the kernel measured.
        double measuredCores = 0, measuredWatts = 0;
        bool anyMeasured = false;
        double gpuTotal = 0;
        for (const Rates& r : rates) {
            if (r.measuredWatts) {
                anyMeasured = true;
                measuredCores += r.cpuCores;
                measuredWatts += *r.measuredWatts;
            }
            gpuTotal += r.gpuNanoseconds;
        }
        const double wattsPerCore =
            anyMeasured && measuredCores > 0.05 ? std::clamp(measuredWatts / measuredCores, 0.2, 8.0) : defaultWattsPerCore;

        // GPU power divided in proportion to GPU time.
        const double gpuWattsPerNanosecond = gpuTotal > 0 ? gpuWatts.value_or(0) / gpuTotal : 0;

        // Scale the CPU estimates so that together they account for the package power.
        std::vector<double> estimates;
        estimates.reserve(rates.size());
        double estimatedTotal = 0;
        for (const Rates& r : rates) {
            estimates.push_back(r.measuredWatts ? *r.measuredWatts : r.cpuCores * wattsPerCore);
            estimatedTotal += estimates.back();
        }
        const double scale = cpuWatts && estimatedTotal > 0.05 ? std::clamp(*cpuWatts / estimatedTotal, 0.5, 6.0) : 1.0;

        for (std::size_t i = 0; i < rates.size(); ++i) {
            const Rates& r = rates[i];
            HeatSource processSource = source(r.pid);
            sources_.insert_or_assign(processSource.key, processSource);
            const double watts = estimates[i] * scale + r.gpuNanoseconds * gpuWattsPerNanosecond;
            const double gpuShare = r.gpuNanoseconds / (nanosecondsPerSecond * dt);
            std::string processName = name(r.pid);

            const auto [slot, isNew] = rowIndex.try_emplace(processSource.key, rows.size());
            if (isNew) rows.push_back(emptyRow(std::move(processSource)));  // a row keeps its first process's source
            AppHeat& row = rows[slot->second];
            row.cpuCores += r.cpuCores;
            row.gpuShare += gpuShare;
            row.watts += watts;
            row.processes.push_back(
                ProcessHeat{r.pid, std::move(processName), r.cpuCores, gpuShare, watts, r.measuredWatts.has_value()});
        }

        // Exponential average; a source that is idle and nearly cold leaves the model.
        const double alpha = 1 - std::exp(-dt / std::max(1.0, timeConstant));
        const auto averaged = [alpha](double old, double w) { return old + (w - old) * alpha; };
        for (const AppHeat& row : rows) {
            const auto stored = heat_.find(row.source.key);
            const double next = averaged(stored == heat_.end() ? 0 : stored->second, row.watts);
            if (next < 0.005 && row.watts == 0) {
                if (stored != heat_.end()) heat_.erase(stored);
                sources_.erase(row.source.key);
            } else {
                heat_.insert_or_assign(row.source.key, next);
            }
        }
        for (auto it = heat_.begin(); it != heat_.end();) {
            if (rowIndex.contains(it->first)) {  // averaged above
                ++it;
                continue;
            }
            const double next = averaged(it->second, 0);
            if (next < 0.005) {
                sources_.erase(it->first);
                it = heat_.erase(it);
            } else {
                it->second = next;
                ++it;
            }
        }
    }

    // Assembly: every stored source, with this interval's figures where it had a row.
    double total = 0;
    for (const auto& [key, value] : heat_) total += value;
    std::vector<AppHeat> result;
    result.reserve(heat_.size());
    for (const auto& [key, value] : heat_) {
        const auto stored = sources_.find(key);
        if (stored == sources_.end()) continue;
        const auto row = rowIndex.find(key);
        AppHeat out = row != rowIndex.end() ? std::move(rows[row->second]) : emptyRow(stored->second);
        out.heat = value;
        out.share = total > 0 ? value / total : 0;
        std::sort(out.processes.begin(), out.processes.end(),
                  [](const ProcessHeat& a, const ProcessHeat& b) { return a.watts > b.watts; });
        result.push_back(std::move(out));
    }
    std::sort(result.begin(), result.end(), [](const AppHeat& a, const AppHeat& b) { return a.heat > b.heat; });
    return result;
}

}  // namespace calvane
