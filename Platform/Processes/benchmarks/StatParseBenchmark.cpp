// The cost of parsing one /proc/PID/stat record, the step the sampler repeats for every
// process at every sample: a plain name, and one with spaces and parentheses whose end is
// found from the record's end.
#include <benchmark/benchmark.h>

#include <string>

#include "Platform/Processes/Processes.hpp"

namespace {

const std::string plain =
    "4242 (Calvane) S 1 4242 4242 0 -1 4194560 2711 0 3 0 1204 388 0 0 20 0 9 0 61034 912384000 23811 "
    "18446744073709551615 1 1 0 0 0 0 0 4096 16898 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
const std::string awkward =
    "4242 (Web (Con) 1) S 1 4242 4242 0 -1 4194560 2711 0 3 0 1204 388 0 0 20 0 9 0 61034 912384000 23811 "
    "18446744073709551615 1 1 0 0 0 0 0 4096 16898 0 0 0 17 3 0 0 0 0 0 0 0 0 0 0 0 0 0\n";

void ParseStat(benchmark::State& state, const std::string& record) {
    calvane::proc::RUsageInfo info;
    for (auto _ : state) {
        benchmark::DoNotOptimize(calvane::proc::parseStat(record, 10'000'000, info));
        benchmark::DoNotOptimize(info);
    }
}

BENCHMARK_CAPTURE(ParseStat, plain, plain);
BENCHMARK_CAPTURE(ParseStat, awkward, awkward);

}  // namespace
