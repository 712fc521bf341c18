// AppCost: what the running tray application costs the machine. On a private X server with
// trayer, a private session bus, the virtual Mac (test profile) and a busy process, it warms
// the application up, then measures its CPU time (its own and its waited children's, in %
// of one core) with the panel closed and then open, Xvfb's beside it, and its memory after
// the warm-up and at the end, next to the soak goals. A Release build is meant; never a test.
//
//   AppCost [--warmup SECONDS] [--seconds SECONDS]   (defaults 30 and 120)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "Calvane/CalvaneApp/testing/TrayHarness.hpp"
#include "Platform/Testing/Burner.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace calvane::test;

namespace {

// CPU seconds of a process: user and system time, its own and its waited children's.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 17; ++index)
        if (index >= 14) ticks += std::stod(field);  // utime, stime, cutime, cstime
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A value in kB from a /proc file of `pid` ("VmRSS" in status; sums for smaps_rollup).
double kilobytes(pid_t pid, const std::string& file, std::initializer_list<const char*> keys) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    double total = 0;
    for (std::string line; std::getline(in, line);)
        for (const char* key : keys)
            if (line.rfind(std::string(key) + ":", 0) == 0) total += std::stod(line.substr(std::strlen(key) + 1));
    return total;
}

struct Memory {
    double rss, privateMemory;  // MB
};

Memory memory(pid_t pid) {
    return {kilobytes(pid, "status", {"VmRSS"}) / 1024,
            kilobytes(pid, "smaps_rollup", {"Private_Clean", "Private_Dirty"}) / 1024};
}

struct Share {
    double app, xserver;  // % of one core
};

Share measure(pid_t app, pid_t xserver, double seconds) {
    const double app0 = cpuSeconds(app), x0 = cpuSeconds(xserver);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return {(cpuSeconds(app) - app0) / seconds * 100, (cpuSeconds(xserver) - x0) / seconds * 100};
}

double option(int argc, char** argv, const char* name, double fallback) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0) return std::atof(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv) {
    const double warmup = option(argc, argv, "--warmup", 30), seconds = option(argc, argv, "--seconds", 120);
    for (const char* program : {"Xvfb", "xdotool", "xwininfo", "trayer", "dbus-daemon"})
        if (!onPath(program)) {
            std::cerr << program << " is not installed\n";
            return 1;
        }
    TemporaryFolder folder;
    XServer x;
    SessionBus bus;
    calvane::testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, "test");
    Burner burner(folder.path());
    if (x.display.empty() || bus.address().empty() || mac.pid <= 0) {
        std::cerr << "the X server, the bus or the virtual Mac did not start\n";
        return 1;
    }
    const std::string program = copyAppBundle(CALVANE_APP_BUNDLE, folder.path(), "app.calvane.cost" + std::to_string(::getpid()));
    const Environment environment = appEnvironment(folder.path(), x.display, bus.address(), mac.socket);
    Child tray(trayerCommand(), environment);
    Child app({program}, environment);
    const auto icon = waitForWindow(x.display, app.pid, [](const Rect& r) { return r.width <= 40 && r.height <= 40; });
    if (!icon) {
        std::cerr << "the status item did not dock\n";
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(warmup));
    const Memory start = memory(app.pid);
    const Share closed = measure(app.pid, x.pid, seconds);
    click(x.display, *icon, 1);
    if (!waitForWindow(x.display, app.pid, [](const Rect& r) { return r.width == 384; })) {
        std::cerr << "the panel did not open\n";
        return 1;
    }
    const Share open = measure(app.pid, x.pid, seconds);
    const Memory end = memory(app.pid);

    std::printf("Warm-up %.0f s, then %.0f s closed and %.0f s open\n", warmup, seconds, seconds);
    std::printf("%-34s %10s %10s %10s\n", "", "Calvane", "Xvfb", "goal");
    std::printf("%-34s %9.2f%% %9.2f%% %10s\n", "CPU, panel closed (% of a core)", closed.app, closed.xserver, "< 1 %");
    std::printf("%-34s %9.2f%% %9.2f%% %10s\n", "CPU, panel open (% of a core)", open.app, open.xserver, "< 5 %");
    std::printf("%-34s %8.1f MB %21s\n", "RSS after warm-up", start.rss, "");
    std::printf("%-34s %8.1f MB %21s\n", "RSS at the end", end.rss, "");
    std::printf("%-34s %8.1f MB %10s %10s\n", "private memory after warm-up", start.privateMemory, "", "");
    std::printf("%-34s %8.1f MB %10s %10s\n", "private memory at the end", end.privateMemory, "", "< 10 MB growth");
    std::printf("%-34s %8.1f MB\n", "private memory growth", end.privateMemory - start.privateMemory);
    ::kill(app.pid, SIGTERM);
    app.waitFor(3s);
    return 0;
}
