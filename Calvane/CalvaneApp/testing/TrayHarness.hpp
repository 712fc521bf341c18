// For tests and benchmarks of the tray application: child processes with an environment of
// their own, a private X server (Xvfb, -displayfd), the application's visible windows as
// xdotool and xwininfo report them, clicks, and a bundle copy of an identifier of its own.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::test {

using namespace std::chrono_literals;
using Environment = std::map<std::string, std::string>;

inline bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A child process with its own environment, killed and reaped when dropped.
struct Child {
    pid_t pid = -1;
    int status = -1;

    Child(std::vector<std::string> arguments, const Environment& environment, int keepFd = -1) {
        std::vector<std::string> entries;
        for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
        std::vector<char*> argv, envp;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        (void)keepFd;
        if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
    }
    // The exit status once it has ended within `limit`; none otherwise.
    std::optional<int> waitFor(std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (pid > 0) {
            int raw = 0;
            if (::waitpid(pid, &raw, WNOHANG) == pid) {
                pid = -1;
                status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
                break;
            }
            if (std::chrono::steady_clock::now() > end) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        return status;
    }
    bool running() { return !waitFor(0ms); }
    // Asked to end first, so that it can end children of its own (the accessibility
    // bus launcher its bus), then killed.
    ~Child() {
        if (pid > 0) ::kill(pid, SIGTERM);
        waitFor(2s);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

inline std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// A server that announces where it listens on a file descriptor it is given (Xvfb's
// -displayfd, dbus-daemon's --print-address): started with "{fd}" in its arguments replaced
// by a pipe's write end; `line` is the first line it wrote (empty when it did not start).
// Stopped with SIGTERM when dropped.
struct AnnouncingServer {
    pid_t pid = -1;
    std::string line;

    explicit AnnouncingServer(std::vector<std::string> arguments) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const Fd reading(fds[0]);
        Fd writing(fds[1]);
        for (auto& argument : arguments) argument = std::regex_replace(argument, std::regex("\\{fd\\}"), std::to_string(fds[1]));
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        writing.reset();
        pollfd wait{reading.get(), POLLIN, 0};
        char c;
        while (pid > 0 && ::poll(&wait, 1, 10000) > 0 && ::read(reading.get(), &c, 1) == 1 && c != '\n') line += c;
    }
    ~AnnouncingServer() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    AnnouncingServer(const AnnouncingServer&) = delete;
    AnnouncingServer& operator=(const AnnouncingServer&) = delete;
};

// The command of a private X server: an Xvfb on a free display it picks itself and announces
// on "{fd}". With -noreset: otherwise it resets whenever its last client leaves, and a client
// that connects meanwhile (the application after its display check, a tray) fails.
inline std::vector<std::string> xServerCommand() {
    return {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"};
}

struct XServer : AnnouncingServer {
    std::string display;
    XServer()
        : AnnouncingServer(xServerCommand()),
          display(line.empty() ? std::string() : ":" + line) {}
};

// A session bus of its own (dbus-daemon's session configuration on a socket it picks).
struct SessionBus : AnnouncingServer {
    SessionBus() : AnnouncingServer({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"}) {}
    const std::string& address() const { return line; }
};
struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The visible windows of process `pid` on `display`, with their places on the screen.
inline std::vector<Rect> visibleWindows(const std::string& display, pid_t pid) {
    std::vector<Rect> windows;
    std::istringstream ids(run("DISPLAY=" + display + " xdotool search --onlyvisible --pid " + std::to_string(pid) +
                               " 2>/dev/null"));
    std::string id;
    while (ids >> id) {
        const std::string info = run("DISPLAY=" + display + " xwininfo -id " + id + " 2>/dev/null");
        std::smatch m;
        Rect r;
        auto field = [&](const char* name) {
            return std::regex_search(info, m, std::regex(std::string(name) + ":\\s+(-?\\d+)")) ? std::stoi(m[1]) : 0;
        };
        r.x = field("Absolute upper-left X");
        r.y = field("Absolute upper-left Y");
        r.width = field("Width");
        r.height = field("Height");
        if (r.width > 1 && r.height > 1) windows.push_back(r);
    }
    return windows;
}

template <typename Predicate>
std::optional<Rect> waitForWindow(const std::string& display, pid_t pid, Predicate predicate,
                                  std::chrono::milliseconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    do {
        for (const Rect& r : visibleWindows(display, pid))
            if (predicate(r)) return r;
        std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

inline void click(const std::string& display, const Rect& r, int button) {
    run("DISPLAY=" + display + " xdotool mousemove " + std::to_string(r.x + r.width / 2) + " " +
        std::to_string(r.y + r.height / 2) + " sleep 0.1 click " + std::to_string(button));
}

// Names in the libraries that text recognition brings in (its module, Tesseract, Leptonica and
// what they pull in): the application maps them only in the checks that read panels back.
inline const std::vector<std::string> textRecognitionLibraries = {
    "libCalvaneTextRecognition", "libtesseract", "liblept", "libcurl", "libgnutls", "libarchive", "libtiff", "libwebp"};

// A copy of the application bundle at `folder`/Calvane.app with the bundle identifier
// `identifier`; answers its program's path.
inline std::string copyAppBundle(const std::filesystem::path& bundle, const std::filesystem::path& folder,
                                 const std::string& identifier) {
    const auto copy = folder / "Calvane.app";
    std::filesystem::copy(bundle, copy, std::filesystem::copy_options::recursive);
    std::ifstream in(copy / "Contents" / "Info.plist");
    std::string plist((std::istreambuf_iterator<char>(in)), {});
    plist = std::regex_replace(plist, std::regex("app\\.calvane\\.Calvane"), identifier);
    std::ofstream(copy / "Contents" / "Info.plist") << plist;
    return (copy / "Contents" / "MacOS" / "Calvane").string();
}

// The application's environment: the private display, session bus and SMC, a home and XDG
// folders of its own under `folder`, and no system bus.
inline Environment appEnvironment(const std::filesystem::path& folder, const std::string& display,
                                  const std::string& sessionBus, const std::string& smcSocket) {
    for (const char* sub : {"home", "config", "data", "run"}) std::filesystem::create_directories(folder / sub);
    std::filesystem::permissions(folder / "run", std::filesystem::perms::owner_all);
    return Environment{
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
        {"DISPLAY", display},
        {"DBUS_SESSION_BUS_ADDRESS", sessionBus},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder / "no-system-bus").string()},
        {"HOME", (folder / "home").string()},
        {"XDG_CONFIG_HOME", (folder / "config").string()},
        {"XDG_DATA_HOME", (folder / "data").string()},
        {"XDG_RUNTIME_DIR", (folder / "run").string()},
        {"CALVANE_SMC_SOCKET", smcSocket},
        {"ASAN_OPTIONS", "detect_leaks=0"},
    };
}

// Starts trayer on `environment`'s display, in the top right corner.
inline std::vector<std::string> trayerCommand() {
    return {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
            "--SetDockType", "true", "--expand", "true"};
}

}  // namespace calvane::test
