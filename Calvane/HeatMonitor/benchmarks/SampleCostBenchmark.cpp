// The CPU time of one full sample with the system's readers, beside that of one run of
// `ps -A -o pid=,time=,comm=` over the same processes. The goal: a sample costs less than
// that one ps run. Child processes' CPU time is included in both.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include "Calvane/HeatMonitor/ProcessScanner.hpp"
#include "Calvane/HeatMonitor/Sampler.hpp"
#include "Calvane/HeatMonitor/SystemSamplerReaders.hpp"
#include "Platform/Dispatch/VirtualDispatch.hpp"

namespace {

// CPU seconds of this process and its waited-for children.
double cpuSeconds() {
    double total = 0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        ::getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

void FullSample(benchmark::State& state) {
    calvane::dispatch::VirtualDispatch dispatch;
    size_t samples = 0;
    auto sampler = calvane::Sampler::make(
        dispatch, calvane::makeSystemSamplerReaders(), [&](const calvane::Measurement&) { ++samples; },
        [](const calvane::FanEvent&) {});
    sampler->start(1);
    dispatch.runPending();  // the first sample opens the readers
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        dispatch.advance(1);
        cpu += cpuSeconds() - before;
    }
    state.counters["cpu_ms_per_iteration"] = cpu * 1000 / static_cast<double>(state.iterations());
    benchmark::DoNotOptimize(samples);
}
BENCHMARK(FullSample)->Unit(benchmark::kMillisecond)->Iterations(50);

void PSRun(benchmark::State& state) {
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        benchmark::DoNotOptimize(calvane::runPS());
        cpu += cpuSeconds() - before;
    }
    state.counters["cpu_ms_per_iteration"] = cpu * 1000 / static_cast<double>(state.iterations());
}
BENCHMARK(PSRun)->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
