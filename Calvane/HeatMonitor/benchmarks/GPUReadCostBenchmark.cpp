// The cost of one GPU read from DRM beside one process snapshot, over the real /proc with
// a fake GPU device in a fake /sys and many open descriptors (this process opens up to
// 40,000 more). The goal: one GPU read costs less than one snapshot. "GPUReadFirst" is
// a read with nothing remembered, as every read was before the scanner remembered which
// descriptors are GPU clients.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Calvane/HeatMonitor/GPUFigures.hpp"
#include "Calvane/HeatMonitor/ProcessScanner.hpp"
#include "Platform/Files/Fd.hpp"
#include "Platform/IORegistry/DRM.hpp"

namespace {

namespace fs = std::filesystem;

// A fake /sys with one GPU device and its two nodes, and many open descriptors; both go
// with the process.
struct Machine {
    std::string sys;
    std::vector<calvane::Fd> descriptors;

    Machine() {
        char folder[] = "/tmp/calvane-gpu-bench-XXXXXX";
        sys = std::string(::mkdtemp(folder)) + "/sys";
        const fs::path device = fs::path(sys) / "devices/pci0000:00/0000:03:00.0";
        fs::create_directories(device);
        std::ofstream(device / "gpu_busy_percent") << "12\n";
        fs::create_directories(fs::path(sys) / "bus/pci/drivers/amdgpu");
        fs::create_directory_symlink("../../../bus/pci/drivers/amdgpu", device / "driver");
        for (const char* node : {"card0", "renderD128"}) {
            fs::create_directories(fs::path(sys) / "class/drm" / node);
            fs::create_directory_symlink("../../../../devices/pci0000:00/0000:03:00.0", fs::path(sys) / "class/drm" / node / "device");
        }
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 41000);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
        // Room is left for the descriptors that the readers open themselves.
        const rlim_t extra = limit.rlim_cur > 1000 ? std::min<rlim_t>(limit.rlim_cur - 1000, 40000) : 0;
        calvane::Fd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        for (rlim_t i = 0; i < extra && null; ++i) {
            calvane::Fd fd(::fcntl(null.get(), F_DUPFD_CLOEXEC, 0));
            if (!fd) break;
            descriptors.push_back(std::move(fd));
        }
        if (null) descriptors.push_back(std::move(null));
    }
    ~Machine() { fs::remove_all(fs::path(sys).parent_path()); }
};

Machine& machine() {
    static Machine instance;
    return instance;
}

size_t descriptorCount() {
    size_t count = 0;
    std::error_code ec;
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        std::error_code inner;
        for (auto it = fs::directory_iterator(process.path() / "fd", inner); !inner && it != fs::directory_iterator(); it.increment(inner))
            ++count;
    }
    return count;
}

void ProcessSnapshot(benchmark::State& state) {
    machine();
    calvane::ProcessScanner scanner(1.0);
    double uptime = 0;
    for (auto _ : state) benchmark::DoNotOptimize(scanner.snapshot({}, uptime += 2));
    state.counters["processes"] = static_cast<double>(scanner.snapshot({}, uptime + 2).processes.size());
    state.counters["descriptors"] = static_cast<double>(descriptorCount());
}
BENCHMARK(ProcessSnapshot)->Unit(benchmark::kMillisecond);

void GPURead(benchmark::State& state) {
    const calvane::io::Registry registry(calvane::io::drmProvider(machine().sys, "/proc"));
    calvane::gpuUsage(registry);  // the first read looks at every descriptor table
    for (auto _ : state) benchmark::DoNotOptimize(calvane::gpuUsage(registry));
}
BENCHMARK(GPURead)->Unit(benchmark::kMillisecond);

void GPUReadFirst(benchmark::State& state) {
    for (auto _ : state) {
        const calvane::io::Registry registry(calvane::io::drmProvider(machine().sys, "/proc"));
        benchmark::DoNotOptimize(calvane::gpuUsage(registry));
    }
}
BENCHMARK(GPUReadFirst)->Unit(benchmark::kMillisecond);

}  // namespace
