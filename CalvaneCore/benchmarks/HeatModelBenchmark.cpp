// Cost of one heat-model step with 100, 1,000 and 10,000 processes spread over sources
// (ten processes a source; a third with energy figures, a fifth with GPU time). The
// "per_process" counter is the time of one step divided by the number of processes, so a
// linear cost shows as a flat figure (printed in seconds with an SI prefix, e.g. 90n).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "CalvaneCore/HeatModel.hpp"

namespace {

using namespace calvane;

void heatModelUpdate(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    const int32_t sourceCount = std::max(1, count / 10);

    std::vector<HeatSource> sources;
    for (int32_t i = 0; i < sourceCount; ++i)
        sources.push_back(HeatSource{"com.example.app" + std::to_string(i), "App " + std::to_string(i),
                                     "/Applications/App" + std::to_string(i) + ".app", false});
    std::vector<std::string> names;
    for (int32_t pid = 0; pid < count; ++pid) names.push_back("process " + std::to_string(pid));

    CounterSnapshot from{100, {}}, to{102, {}};
    for (int32_t pid = 0; pid < count; ++pid) {
        const bool measured = pid % 3 == 0;
        const uint64_t gpu = pid % 5 == 0 ? 1'000'000 : 0;
        from.processes[pid] = ProcessCounters{pid, 7, 1'000'000'000, measured ? std::optional<uint64_t>(0) : std::nullopt, 0};
        to.processes[pid] = ProcessCounters{pid, 7, 1'000'000'000 + 10'000'000ULL * (pid % 17 + 1),
                                            measured ? std::optional<uint64_t>(50'000'000ULL * (pid % 7 + 1)) : std::nullopt,
                                            gpu};
    }

    HeatModel model(60);
    const HeatModel::SourceLookup source = [&](int32_t pid) { return sources[static_cast<size_t>(pid % sourceCount)]; };
    const HeatModel::NameLookup name = [&](int32_t pid) { return names[static_cast<size_t>(pid)]; };
    for (auto _ : state) {
        auto rows = model.update(from, to, 25.0, 8.0, source, name);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["per_process"] =
        benchmark::Counter(static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(heatModelUpdate)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace
