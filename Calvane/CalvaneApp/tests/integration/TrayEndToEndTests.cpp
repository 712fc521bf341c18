// The menu-bar application end to end on a private X server with a tray (trayer), a private
// session bus, the virtual Mac and a busy process: the icon docks, a click opens the panel
// and a second closes it, a right click shows the menu, a second copy leaves, and Quit and
// SIGTERM end it with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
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
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <tesseract/baseapi.h>

#include "Platform/Testing/Burner.hpp"
#include "Platform/Testing/QtTesting.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace std::chrono_literals;

#if defined(CALVANE_APP_BUNDLE) && defined(CALVANE_VIRTUAL_MAC_PROGRAM)

namespace {

using Environment = std::map<std::string, std::string>;

// Tesseract's OpenMP threads only slow small images down on a busy machine. The limit must
// be in the environment before the OpenMP runtime starts, so the program restarts itself
// once with it.
const bool threadLimit = [] {
    if (std::getenv("OMP_THREAD_LIMIT")) return true;
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
    std::vector<char*> argv;
    for (auto& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
    return false;
}();

bool onPath(const std::string& program) {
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

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// An Xvfb on a free display it picks itself (-displayfd); killed when dropped.
struct XServer {
    pid_t pid = -1;
    std::string display;

    XServer() {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        pollfd wait{fds[0], POLLIN, 0};
        std::string number;
        char c;
        while (pid > 0 && ::poll(&wait, 1, 10000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display = ":" + number;
    }
    ~XServer() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The visible windows of process `pid` on `display`, with their places on the screen.
std::vector<Rect> visibleWindows(const std::string& display, pid_t pid) {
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

void click(const std::string& display, const Rect& r, int button) {
    run("DISPLAY=" + display + " xdotool mousemove " + std::to_string(r.x + r.width / 2) + " " +
        std::to_string(r.y + r.height / 2) + " sleep 0.1 click " + std::to_string(button));
}

// The text Tesseract reads in a screen area, upscaled 3x, grey and contrast-stretched,
// without spaces.
std::string readText(tesseract::TessBaseAPI& api, const Rect& r) {
    QImage image = QGuiApplication::primaryScreen()->grabWindow(0, r.x, r.y, r.width, r.height).toImage();
    image = image.scaled(image.size() * 3, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_Grayscale8);
    int low = 255, high = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int v = image.constScanLine(y)[x];
            low = std::min(low, v);
            high = std::max(high, v);
        }
    if (high > low)
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                uchar& v = image.scanLine(y)[x];
                v = static_cast<uchar>((v - low) * 255 / (high - low));
            }
    api.SetImage(image.constBits(), image.width(), image.height(), 1, static_cast<int>(image.bytesPerLine()));
    char* text = api.GetUTF8Text();
    std::string out = text ? text : "";
    delete[] text;
    out.erase(std::remove_if(out.begin(), out.end(), [](unsigned char c) { return std::isspace(c); }), out.end());
    return out;
}

// The accessibility tree over AT-SPI: (bus name, object path) of each node.
struct Node {
    QString service;
    QString path;
};

QDBusMessage call(QDBusConnection& bus, const Node& node, const QString& interface, const QString& method,
                  const QVariantList& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(node.service, node.path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, 2000);
}

QString accessibleName(QDBusConnection& bus, const Node& node) {
    const QDBusMessage reply = call(bus, node, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                    {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().at(0).value<QDBusVariant>().variant().toString();
}

std::vector<Node> children(QDBusConnection& bus, const Node& node) {
    std::vector<Node> nodes;
    const QDBusMessage reply = call(bus, node, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return nodes;
    const QDBusArgument array = reply.arguments().at(0).value<QDBusArgument>();
    array.beginArray();
    while (!array.atEnd()) {
        QString service;
        QDBusObjectPath path;
        array.beginStructure();
        array >> service >> path;
        array.endStructure();
        nodes.push_back({service, path.path()});
    }
    array.endArray();
    return nodes;
}

// The names of every node under the application named `application`, depth first.
QStringList accessibleNames(QDBusConnection& bus, const QString& application) {
    QStringList names;
    for (const Node& app : children(bus, {QStringLiteral("org.a11y.atspi.Registry"),
                                          QStringLiteral("/org/a11y/atspi/accessible/root")})) {
        if (accessibleName(bus, app) != application) continue;
        std::vector<Node> pending = children(bus, app);
        for (std::size_t i = 0; i < pending.size() && i < 2000; ++i) {
            names << accessibleName(bus, pending[i]);
            for (const Node& child : children(bus, pending[i])) pending.push_back(child);
        }
    }
    return names;
}

}  // namespace

TEST(TrayEndToEnd, IconPanelMenuSecondCopyQuitAndSigterm) {
    for (const char* program : {"Xvfb", "xdotool", "xwininfo", "trayer", "dbus-daemon"})
        if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    calvane::test::TemporaryFolder folder;
    XServer x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", x.display.c_str(), 1);
    static int argc = 3;
    static char name[] = "e2e", option[] = "-platform", xcb[] = "xcb";
    static char* argv[] = {name, option, xcb, nullptr};
    QGuiApplication grabber(argc, argv);
    calvane::test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    calvane::testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, "test");
    ASSERT_GT(mac.pid, 0);
    calvane::test::Burner burner(folder.path());
    tesseract::TessBaseAPI ocr;
    ASSERT_EQ(ocr.Init(nullptr, "eng"), 0);
    ocr.SetVariable("load_system_dawg", "0");
    ocr.SetVariable("load_freq_dawg", "0");
    ocr.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);

    // The application from a bundle copy of an identifier of its own.
    const auto bundle = folder.path() / "Calvane.app";
    std::filesystem::copy(CALVANE_APP_BUNDLE, bundle, std::filesystem::copy_options::recursive);
    const std::string identifier = "app.calvane.e2e" + std::to_string(::getpid());
    {
        std::ifstream in(bundle / "Contents" / "Info.plist");
        std::string plist((std::istreambuf_iterator<char>(in)), {});
        plist = std::regex_replace(plist, std::regex("app\\.calvane\\.Calvane"), identifier);
        std::ofstream(bundle / "Contents" / "Info.plist") << plist;
    }
    const std::string program = (bundle / "Contents" / "MacOS" / "Calvane").string();
    for (const char* sub : {"home", "config", "data", "run"}) std::filesystem::create_directories(folder.path() / sub);
    std::filesystem::permissions(folder.path() / "run", std::filesystem::perms::owner_all);
    Environment environment{
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"},
        {"DISPLAY", x.display},
        {"DBUS_SESSION_BUS_ADDRESS", bus.address().toStdString()},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder.path() / "no-system-bus").string()},
        {"HOME", (folder.path() / "home").string()},
        {"XDG_CONFIG_HOME", (folder.path() / "config").string()},
        {"XDG_DATA_HOME", (folder.path() / "data").string()},
        {"XDG_RUNTIME_DIR", (folder.path() / "run").string()},
        {"CALVANE_SMC_SOCKET", mac.socket},
        {"ASAN_OPTIONS", "detect_leaks=0"},
        {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
    };
    // The accessibility bus on the private session bus, where the app registers its tree.
    Child accessibility({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, environment);

    // The app starts before the tray: Qt docks the icon once the tray appears.
    Child app({program}, environment);
    std::this_thread::sleep_for(500ms);
    Child tray({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24",
                "--SetDockType", "true", "--expand", "true"},
               environment);
    const auto icon = waitForWindow(x.display, app.pid, [](const Rect& r) { return r.width <= 40 && r.height <= 40; });
    ASSERT_TRUE(icon) << "the status item did not dock";
    EXPECT_LT(icon->y, 30);

    // A click opens the panel under the icon; it reads "Calvane".
    click(x.display, *icon, 1);
    const auto panel = waitForWindow(x.display, app.pid, [](const Rect& r) { return r.width == 384; });
    ASSERT_TRUE(panel) << "no panel after a click";
    EXPECT_GE(panel->y, icon->y + icon->height - 1);
    EXPECT_NE(readText(ocr, Rect{panel->x, panel->y, panel->width, 44}).find("Calvane"), std::string::npos);
    // Its header is readable by assistive technologies.
    if (std::filesystem::exists("/usr/libexec/at-spi-bus-launcher")) {
        QDBusConnection session = bus.connect();
        const QDBusMessage address = call(session, {QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus")},
                                          QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        ASSERT_EQ(address.type(), QDBusMessage::ReplyMessage) << address.errorMessage().toStdString();
        QDBusConnection a11y =
            QDBusConnection::connectToBus(address.arguments().at(0).toString(), QStringLiteral("a11y"));
        QStringList names;
        for (int attempt = 0; attempt < 50 && !names.contains(QStringLiteral("Settings and more")); ++attempt) {
            names = accessibleNames(a11y, QStringLiteral("Calvane"));
            std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(names.contains(QStringLiteral("Calvane"))) << names.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(names.contains(QStringLiteral("Settings and more"))) << names.join(QLatin1Char('|')).toStdString();
        QDBusConnection::disconnectFromBus(QStringLiteral("a11y"));
    }

    // A second click closes it.
    click(x.display, *icon, 1);
    EXPECT_TRUE(waitForWindow(x.display, app.pid, [](const Rect&) { return true; }, 100ms));
    const auto gone = [&] {
        for (int i = 0; i < 50; ++i) {
            bool shown = false;
            for (const Rect& r : visibleWindows(x.display, app.pid)) shown = shown || r.width == 384;
            if (!shown) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    };
    EXPECT_TRUE(gone()) << "the panel stayed open after a second click";

    // A right click shows the menu.
    click(x.display, *icon, 3);
    const auto menu = waitForWindow(x.display, app.pid, [&](const Rect& r) { return r.width > 40 && r.width != 384; });
    ASSERT_TRUE(menu) << "no menu after a right click";
    const std::string menuText = readText(ocr, *menu);
    EXPECT_NE(menuText.find("Settings"), std::string::npos) << menuText;
    EXPECT_NE(menuText.find("QuitCalvane"), std::string::npos) << menuText;

    // A second copy finds the first running from an ordinary place and leaves.
    Child second({program}, environment);
    EXPECT_EQ(second.waitFor(15s), 0);
    EXPECT_TRUE(app.running());

    // "Quit Calvane", the menu's last item, ends it with status 0.
    run("DISPLAY=" + x.display + " xdotool key --clearmodifiers Up Return");
    EXPECT_EQ(app.waitFor(3s), 0);

    // SIGTERM ends a fresh copy in order, with status 0.
    Child again({program}, environment);
    ASSERT_TRUE(waitForWindow(x.display, again.pid, [](const Rect& r) { return r.width <= 40; }));
    ::kill(again.pid, SIGTERM);
    EXPECT_EQ(again.waitFor(3s), 0);
    ocr.End();
}

#endif
