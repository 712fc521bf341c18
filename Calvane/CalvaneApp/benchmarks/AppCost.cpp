// AppCost: what the running tray application costs the machine, beside what `top -d 2`
// costs in the same minutes. On a private X server with trayer (or a display given with
// --display), a private session bus, the virtual Mac (test profile) and a busy process, it
// warms the application up, then measures its CPU time (its own and its waited children's,
// in % of one core) with the panel closed and then open, `top -d 2` running on a terminal
// of its own all the while, and the application's memory (RSS, PSS and private) with the
// panel closed and at the end. Started as root, it runs the application, its X server, bus,
// tray and top as the unprivileged user nobody, as a user's session would; the virtual Mac
// stays root's. --processes N adds N sleeping processes for the run and ends them after.
// A Release build is meant; never a test. It prints the figures next to the goals and says
// which are met; it exits with 0 once it has measured, 1 when the set-up failed, 2 on a bad
// option.
//
//   AppCost [--warmup SECONDS] [--seconds SECONDS] [--processes N] [--display DISPLAY]
//   (defaults 30, 120, 0 and a private Xvfb)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <grp.h>
#include <pty.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "Calvane/CalvaneApp/testing/TrayHarness.hpp"
#include "Platform/Testing/Burner.hpp"
#include "Platform/Testing/Pipe.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace calvane::test;

namespace {

// The goals: % of one core with the panel closed, at the machine's own process count, with
// 1,000 and with 5,000 processes more (in between, on the line between them); with the panel
// open; and the resident memory with the panel closed. Against `top -d 2` in the same run:
// closed at most a quarter of top's share, open at most top's.
constexpr double closedGoalOwn = 0.1, closedGoal1000 = 0.5, closedGoal5000 = 2;
constexpr double openGoal = 1;
constexpr double rssGoalMB = 40;
constexpr double closedShareOfTop = 0.25, openShareOfTop = 1;

constexpr uid_t unprivilegedUser = 65534;  // nobody
constexpr gid_t unprivilegedGroup = 65534;

double closedGoal(long added) {
    if (added <= 0) return closedGoalOwn;
    if (added <= 1000) return closedGoalOwn + (closedGoal1000 - closedGoalOwn) * static_cast<double>(added) / 1000;
    if (added <= 5000) return closedGoal1000 + (closedGoal5000 - closedGoal1000) * static_cast<double>(added - 1000) / 4000;
    return closedGoal5000 * static_cast<double>(added) / 5000;
}

struct Options {
    double warmup = 30, seconds = 120;
    long processes = 0;
    std::string display;  // empty: a private Xvfb with trayer
};

void usage() {
    std::cerr << "usage: AppCost [--warmup SECONDS] [--seconds SECONDS] [--processes N] [--display DISPLAY]\n";
}

// The options, or nothing (after saying why) when one is unknown, lacks its value or is out of range.
std::optional<Options> parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (i + 1 >= argc) {
            std::cerr << "AppCost: " << name << " needs a value\n";
            return std::nullopt;
        }
        const std::string value = argv[++i];
        char* end = nullptr;
        if (name == "--warmup" || name == "--seconds") {
            const double v = std::strtod(value.c_str(), &end);
            const bool valid = end && *end == '\0' && std::isfinite(v) && v >= 0 && v <= 86400 && (name == "--warmup" || v > 0);
            if (!valid) {
                std::cerr << "AppCost: " << name << " takes seconds from " << (name == "--warmup" ? "0" : "above 0")
                          << " to 86400, not \"" << value << "\"\n";
                return std::nullopt;
            }
            (name == "--warmup" ? o.warmup : o.seconds) = v;
        } else if (name == "--processes") {
            const long v = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || !end || *end != '\0' || v < 0 || v > 100000) {
                std::cerr << "AppCost: --processes takes a whole number from 0 to 100000, not \"" << value << "\"\n";
                return std::nullopt;
            }
            o.processes = v;
        } else if (name == "--display" && !value.empty()) {
            o.display = value;
        } else {
            std::cerr << "AppCost: unknown option " << name << "\n";
            return std::nullopt;
        }
    }
    return o;
}

// CPU seconds of a process: the time its threads have run, to the nanosecond (the threads of
// the programs measured here live as long as they do), and, with `children`, its waited
// children's user and system time (its ps runs), in clock ticks; nothing once it has gone.
std::optional<double> cpuSeconds(pid_t pid, bool children = true) {
    const std::filesystem::path process = "/proc/" + std::to_string(pid);
    std::error_code error;
    double nanoseconds = 0;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator(process / "task", error)) {
        std::ifstream in(task.path() / "schedstat");
        double running = 0;
        if (in >> running) {
            nanoseconds += running;
            any = true;
        }
    }
    if (!any) return std::nullopt;
    double seconds = nanoseconds / 1e9;
    if (!children) return seconds;
    std::ifstream in(process / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 17; ++index)
        if (index >= 16) ticks += std::stod(field);  // cutime, cstime
    return seconds + ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The sum of the values in kB of `keys` in a /proc file of `pid`, in MB.
double megabytes(pid_t pid, const std::string& file, std::initializer_list<const char*> keys) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    double total = 0;
    for (std::string line; std::getline(in, line);)
        for (const char* key : keys)
            if (line.rfind(std::string(key) + ":", 0) == 0) total += std::stod(line.substr(std::strlen(key) + 1));
    return total / 1024;
}

struct Memory {
    double rss, pss, privateMemory;  // MB
};

Memory memory(pid_t pid) {
    return {megabytes(pid, "status", {"VmRSS"}), megabytes(pid, "smaps_rollup", {"Pss"}),
            megabytes(pid, "smaps_rollup", {"Private_Clean", "Private_Dirty"})};
}

long processCount() {
    long count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) ++count;
    }
    return count;
}

// `count` processes that sleep until they are ended, in a process group of their own under
// one parent: ended together (SIGKILL to the group) when dropped, and with this program.
struct SleepingProcesses {
    pid_t parent = -1;
    long started = 0;

    explicit SleepingProcesses(long count) {
        if (count <= 0) return;
        Pipe ready;
        if (!ready) return;
        parent = ::fork();
        if (parent == 0) {
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::prctl(PR_SET_NAME, "sleeper");
            long n = 0;
            for (; n < count; ++n) {
                const pid_t child = ::fork();
                if (child < 0) break;
                if (child == 0) {
                    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                    for (;;) ::pause();
                }
            }
            [[maybe_unused]] const auto written = ::write(ready.writing.get(), &n, sizeof n);
            for (;;) ::pause();
        }
        ready.writing.reset();
        if (parent > 0) {
            ::setpgid(parent, parent);  // either side may get there first
            if (::read(ready.reading.get(), &started, sizeof started) != sizeof started) started = 0;
        }
    }
    ~SleepingProcesses() {
        if (parent <= 0) return;
        ::killpg(parent, SIGKILL);
        ::waitpid(parent, nullptr, 0);
    }
    SleepingProcesses(const SleepingProcesses&) = delete;
    SleepingProcesses& operator=(const SleepingProcesses&) = delete;
};

// Who the application and its session run as: nobody when started as root, else ourselves.
struct Account {
    bool switches = ::geteuid() == 0;
    uid_t uid = switches ? unprivilegedUser : ::geteuid();
    gid_t gid = switches ? unprivilegedGroup : ::getegid();

    // `arguments` run as this account.
    std::vector<std::string> command(std::vector<std::string> arguments) const {
        if (!switches) return arguments;
        std::vector<std::string> out{"setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                     "--clear-groups", "--"};
        out.insert(out.end(), arguments.begin(), arguments.end());
        return out;
    }
    // Hands `path` to the account.
    void own(const std::filesystem::path& path) const {
        if (switches) [[maybe_unused]] const int rc = ::chown(path.c_str(), uid, gid);
    }
};

// `top -d 2` on a terminal of 80 × 24 of its own, as a user would run it beside the app; its
// screens are read and thrown away. Ended when dropped.
struct TerminalTop {
    pid_t pid = -1;
    calvane::Fd terminal;
    std::thread drain;

    TerminalTop(const Account& account, const std::string& home) {
        const std::string program = "/usr/bin/top";
        std::vector<std::string> entries{"TERM=xterm", "LANG=C", "HOME=" + home, "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string name = "top", flag = "-d", delay = "2";
        char* argv[] = {name.data(), flag.data(), delay.data(), nullptr};
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 80;
        int master = -1;
        pid = ::forkpty(&master, nullptr, nullptr, &size);
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (account.switches &&
                (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0))
                ::_exit(126);
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(127);
        }
        if (pid < 0) return;
        terminal = calvane::Fd(master);
        drain = std::thread([fd = terminal.get()] {
            char buffer[4096];
            while (::read(fd, buffer, sizeof buffer) > 0) {
            }
        });
    }
    ~TerminalTop() {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        terminal.reset();  // the drain then reads an error and ends
        if (drain.joinable()) drain.join();
    }
    TerminalTop(const TerminalTop&) = delete;
    TerminalTop& operator=(const TerminalTop&) = delete;
};

// CPU shares in % of one core over one measured stretch.
struct Share {
    double app = 0, appChildren = 0, top = 0, xserver = 0;
};

Share measure(pid_t app, pid_t top, pid_t xserver, double seconds) {
    const auto read = [](pid_t pid, bool children = true) { return pid > 0 ? cpuSeconds(pid, children).value_or(0) : 0; };
    const double app0 = read(app), own0 = read(app, false), top0 = read(top), x0 = read(xserver);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double app1 = read(app), own1 = read(app, false);
    Share s;
    s.app = (app1 - app0) / seconds * 100;
    s.appChildren = ((app1 - own1) - (app0 - own0)) / seconds * 100;
    s.top = (read(top) - top0) / seconds * 100;
    s.xserver = (read(xserver) - x0) / seconds * 100;
    return s;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

std::string percent(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f%%", value);
    return text;
}

void printCPU(const char* label, const Share& s, std::optional<double> goal, double shareOfTop, bool hasXServer) {
    const double ratio = s.top > 0 ? s.app / s.top : INFINITY;
    const bool met = (!goal || s.app <= *goal) && ratio <= shareOfTop;
    char goalText[64];
    if (goal) std::snprintf(goalText, sizeof goalText, "<= %.2g %% and <= %.2g x top", *goal, shareOfTop);
    else std::snprintf(goalText, sizeof goalText, "<= %.2g x top", shareOfTop);
    std::printf("%-22s %9s %9s %9s %9.2f %9s   %-28s %s\n", label, percent(s.app).c_str(), percent(s.appChildren).c_str(),
                percent(s.top).c_str(), ratio, hasXServer ? percent(s.xserver).c_str() : "-", goalText, verdict(met));
}

void printMemory(const char* label, const Memory& m, bool withGoal) {
    std::printf("%-22s RSS %6.1f MB   PSS %6.1f MB   private %6.1f MB", label, m.rss, m.pss, m.privateMemory);
    if (withGoal) std::printf("   goal RSS <= %.0f MB  %s", rssGoalMB, verdict(m.rss <= rssGoalMB));
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        usage();
        return 2;
    }
    // Forked before any thread exists, so the sleepers are copies of a single-threaded program.
    const SleepingProcesses sleepers(options->processes);
    if (sleepers.started < options->processes) {
        std::cerr << "AppCost: started only " << sleepers.started << " of " << options->processes << " sleeping processes\n";
        return 1;
    }
    const Account account;
    const bool privateX = options->display.empty();
    std::vector<const char*> programs{"xdotool", "xwininfo", "dbus-daemon", "top"};
    if (privateX) programs.insert(programs.end(), {"Xvfb", "trayer"});
    if (account.switches) programs.push_back("setpriv");
    for (const char* program : programs)
        if (!onPath(program)) {
            std::cerr << program << " is not installed\n";
            return 1;
        }

    TemporaryFolder folder;
    std::filesystem::permissions(folder.path(), std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                                    std::filesystem::perms::others_exec);
    calvane::testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, "test");
    Burner burner(folder.path());
    std::optional<AnnouncingServer> xserver;
    if (privateX) xserver.emplace(account.command(xServerCommand()));
    const std::string display = privateX ? (xserver->line.empty() ? "" : ":" + xserver->line) : options->display;
    AnnouncingServer bus(account.command({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"}));
    if (display.empty() || bus.line.empty() || mac.pid <= 0) {
        std::cerr << "the X server, the bus or the virtual Mac did not start\n";
        return 1;
    }
    const std::string program = copyAppBundle(CALVANE_APP_BUNDLE, folder.path(), "app.calvane.cost" + std::to_string(::getpid()));
    Environment environment = appEnvironment(folder.path(), display, bus.line, mac.socket);
    if (const char* authority = std::getenv("XAUTHORITY"); authority && !privateX) environment["XAUTHORITY"] = authority;
    for (const char* sub : {"home", "config", "data", "run"}) account.own(folder.path() / sub);

    std::optional<Child> tray;
    if (privateX) tray.emplace(account.command(trayerCommand()), environment);
    Child app(account.command({program}), environment);
    const auto icon = waitForWindow(display, app.pid, [](const Rect& r) { return r.width <= 40 && r.height <= 40; });
    if (!icon) {
        std::cerr << "the status item did not dock\n";
        return 1;
    }
    const TerminalTop top(account, (folder.path() / "home").string());
    if (top.pid <= 0) {
        std::cerr << "top did not start\n";
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(options->warmup));
    const long processes = processCount();
    const pid_t xpid = xserver ? xserver->pid : -1;
    const Memory start = memory(app.pid);
    const Share closed = measure(app.pid, top.pid, xpid, options->seconds);
    const Memory closedMemory = memory(app.pid);
    click(display, *icon, 1);
    if (!waitForWindow(display, app.pid, [](const Rect& r) { return r.width == 384; })) {
        std::cerr << "the panel did not open\n";
        return 1;
    }
    const Share open = measure(app.pid, top.pid, xpid, options->seconds);
    const Memory end = memory(app.pid);

    std::printf("Calvane as uid %u on %s; %ld processes (%ld of them added, sleeping); warm-up %.0f s, then %.0f s "
                "with the panel closed and %.0f s open; top -d 2 on a terminal beside it\n",
                static_cast<unsigned>(account.uid), privateX ? "a private Xvfb" : display.c_str(), processes,
                sleepers.started, options->warmup, options->seconds, options->seconds);
    std::printf("%-22s %9s %9s %9s %9s %9s   %-28s\n", "CPU, % of one core", "Calvane", "its ps", "top -d 2", "ratio", "Xvfb",
                "goal");
    printCPU("panel closed", closed, closedGoal(sleepers.started), closedShareOfTop, privateX);
    // The share of one core open is the goal at the machine's own count; with processes
    // added only the comparison with top holds.
    printCPU("panel open", open, sleepers.started == 0 ? std::optional<double>(openGoal) : std::nullopt, openShareOfTop,
             privateX);
    printMemory("memory after warm-up", start, false);
    printMemory("memory, panel closed", closedMemory, true);
    printMemory("memory at the end", end, false);
    std::printf("%-22s %+.1f MB private from warm-up to the end\n", "memory growth", end.privateMemory - start.privateMemory);
    ::kill(app.pid, SIGTERM);
    app.waitFor(3s);
    return 0;
}
