// The CPU time of one full sample with the system's readers, beside that of one run of
// `ps -A -o pid=,time=,comm=` over the same processes. The goal: a sample costs less than
// that one ps run. Child processes' CPU time is included in both. Beside them, the parts of
// a sample: one process snapshot, the bare scan under it (one open, one read and one close
// of /proc/PID/stat per process, nothing parsed) and the SMC's readings (fans, temperatures
// and power, against the SMC at CALVANE_SMC_SOCKET when one answers).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "Calvane/HeatMonitor/ProcessScanner.hpp"
#include "Calvane/HeatMonitor/SMC.hpp"
#include "CalvaneCore/SMCSensorReader.hpp"
#include "Calvane/HeatMonitor/Sampler.hpp"
#include "Calvane/HeatMonitor/SystemSamplerReaders.hpp"
#include "Platform/Dispatch/VirtualDispatch.hpp"
#include "Platform/Files/Fd.hpp"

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

// Runs `body` once per iteration and reports its CPU time.
template <class Body>
void measured(benchmark::State& state, Body body) {
    double cpu = 0;
    for (auto _ : state) {
        const double before = cpuSeconds();
        body();
        cpu += cpuSeconds() - before;
    }
    state.counters["cpu_ms_per_iteration"] = cpu * 1000 / static_cast<double>(state.iterations());
}

void Snapshot(benchmark::State& state) {
    calvane::ProcessScanner scanner(1);
    double uptime = 0;
    measured(state, [&] { benchmark::DoNotOptimize(scanner.snapshot({}, uptime += 5)); });
}
BENCHMARK(Snapshot)->Unit(benchmark::kMillisecond)->Iterations(200);

void BareScan(benchmark::State& state) {
    const calvane::proc::ProcFS procfs;
    measured(state, [&] {
        char buffer[4097];
        std::size_t bytes = 0;
        for (const int32_t pid : calvane::listAllPIDs(procfs)) {
            char path[64];
            std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
            const calvane::Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
            if (!fd) continue;
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) bytes += static_cast<std::size_t>(n);
        }
        benchmark::DoNotOptimize(bytes);
    });
}
BENCHMARK(BareScan)->Unit(benchmark::kMillisecond)->Iterations(200);

void SMCReadings(benchmark::State& state) {
    auto smc = calvane::SMC::open();
    if (!smc) {
        state.SkipWithError("no SMC answers at CALVANE_SMC_SOCKET");
        return;
    }
    calvane::SMCSensorReader reader(smc, calvane::HardwarePlatform::appleSilicon);
    reader.temperatures();  // discovery
    measured(state, [&] {
        benchmark::DoNotOptimize(reader.power());
        benchmark::DoNotOptimize(reader.fans());
        benchmark::DoNotOptimize(reader.temperatures());
    });
}
BENCHMARK(SMCReadings)->Unit(benchmark::kMillisecond)->Iterations(200);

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
