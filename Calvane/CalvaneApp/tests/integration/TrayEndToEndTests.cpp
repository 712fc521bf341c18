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

#include "Calvane/CalvaneApp/testing/TrayHarness.hpp"
#include "Platform/Testing/Burner.hpp"
#include "Platform/Testing/QtTesting.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace std::chrono_literals;
using namespace calvane::test;

#if defined(CALVANE_APP_BUNDLE) && defined(CALVANE_VIRTUAL_MAC_PROGRAM)

namespace {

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
    const std::string program =
        copyAppBundle(CALVANE_APP_BUNDLE, folder.path(), "app.calvane.e2e" + std::to_string(::getpid()));
    Environment environment = appEnvironment(folder.path(), x.display, bus.address().toStdString(), mac.socket);
    environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    // The accessibility bus on the private session bus, where the app registers its tree.
    Child accessibility({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, environment);

    // The app starts before the tray: Qt docks the icon once the tray appears.
    Child app({program}, environment);
    std::this_thread::sleep_for(500ms);
    Child tray(trayerCommand(), environment);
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
