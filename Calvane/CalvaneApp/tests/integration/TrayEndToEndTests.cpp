// The menu-bar application end to end on a private X server with a tray (trayer), a private
// session bus, the virtual Mac and a busy process: the icon docks (with no text recognition
// mapped), a click opens the panel and a second closes it, a right click shows the menu, a
// second copy leaves, and Quit and SIGTERM end it with status 0.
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

#include "Calvane/CalvaneApp/testing/Accessibility.hpp"
#include "Calvane/CalvaneApp/testing/ScreenText.hpp"
#include "Calvane/CalvaneApp/testing/TrayHarness.hpp"
#include "Platform/Testing/Burner.hpp"
#include "Platform/Testing/QtTesting.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

using namespace std::chrono_literals;
using namespace calvane::test;

#if defined(CALVANE_APP_BUNDLE) && defined(CALVANE_VIRTUAL_MAC_PROGRAM)

namespace {

const bool threadLimit = limitTesseractThreads();

// The text Tesseract reads in a screen area.
std::string readArea(tesseract::TessBaseAPI& api, const Rect& r) {
    return readText(api, QGuiApplication::primaryScreen()->grabWindow(0, r.x, r.y, r.width, r.height).toImage());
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
    ASSERT_TRUE(initialiseReader(ocr));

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
    // The running application has not mapped text recognition: only developer checks open it.
    {
        std::ifstream maps("/proc/" + std::to_string(app.pid) + "/maps");
        const std::string mapped((std::istreambuf_iterator<char>(maps)), {});
        ASSERT_NE(mapped.find("libQt6Core"), std::string::npos);
        for (const auto& library : textRecognitionLibraries)
            EXPECT_EQ(mapped.find(library), std::string::npos) << library << " is mapped";
    }

    // A click opens the panel under the icon; it reads "Calvane".
    click(x.display, *icon, 1);
    const auto panel = waitForWindow(x.display, app.pid, [](const Rect& r) { return r.width == 384; });
    ASSERT_TRUE(panel) << "no panel after a click";
    EXPECT_GE(panel->y, icon->y + icon->height - 1);
    EXPECT_NE(readArea(ocr, Rect{panel->x, panel->y, panel->width, 44}).find("Calvane"), std::string::npos);
    // Within 15 s the panel shows the fans and the apps, the burner among them.
    {
        std::string text;
        const auto shows = [&](const std::string& phrase) { return text.find(phrase) != std::string::npos; };
        const auto complete = [&] {
            return shows("FANS") && (shows("RPM") || shows("Off")) && shows("APPS") && shows("burner");
        };
        for (int attempt = 0; attempt < 30 && !complete(); ++attempt) {
            std::this_thread::sleep_for(500ms);
            const auto now = waitForWindow(x.display, app.pid, [](const Rect& r) { return r.width == 384; }, 100ms);
            if (now) text = readArea(ocr, *now);
        }
        EXPECT_TRUE(complete()) << text;
        EXPECT_TRUE(shows("Left") || shows("Fan")) << text;
    }
    // Its header is readable by assistive technologies.
    if (std::filesystem::exists("/usr/libexec/at-spi-bus-launcher")) {
        QDBusConnection session = bus.connect();
        const QDBusMessage address =
            accessibleCall(session, {QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus")},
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
    const std::string menuText = readArea(ocr, *menu);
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
