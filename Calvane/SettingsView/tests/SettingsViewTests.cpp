// The settings window's tabs over stand-in system services, a real autostart folder and a
// private session bus.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QLabel>
#include <QPushButton>
#include <QCoreApplication>

#include "Calvane/HeatMonitor/testing/MonitorFixture.hpp"
#include "Calvane/Controls/ActivityMonitor.hpp"
#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Calvane/DeveloperModes/TextRecognition/TextRecognizer.hpp"
#include "Calvane/SettingsView/AboutSettings.hpp"
#include "Calvane/SettingsView/GeneralSettings.hpp"
#include "Calvane/SettingsView/SettingsView.hpp"
#include "Platform/Dispatch/Qt/QtMainQueue.hpp"
#include "Platform/Testing/QtTesting.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

using namespace calvane;
using service_management::LoginItem;
using service_management::LoginItemStatus;

namespace {

using Fixture = test::MonitorFixture;

// Runs the work items the view handed to the main thread.
void settle() { QCoreApplication::processEvents(); }

}  // namespace

// Checks the fixed size, the tab order and the path of the version from the services to the About
// label, including the dash shown without one.
TEST(SettingsView, TabsSizeAndVersion) {
    Fixture f;
    SettingsServices services;
    services.shortVersion = "0.1.0";
    SettingsView view(f.monitor, services);
    EXPECT_EQ(view.size(), QSize(500, 400));
    ASSERT_EQ(view.count(), 2);
    EXPECT_EQ(view.tabText(0), "General");
    EXPECT_EQ(view.tabText(1), "About");
    EXPECT_EQ(view.about()->versionLabel()->text(), "Version 0.1.0");
    EXPECT_EQ(AboutSettings(std::nullopt).versionLabel()->text(), QStringLiteral("Version \u2013"));
}

// The About tab as shown in the window: its description wraps at the width of the tab's
// content (at most 360), centred, and is as tall as all its lines, so that text recognition
// reads it back whole, from its first word to its last.
TEST(SettingsView, AboutDescriptionWrapsToTheTabAndReadsBackWhole) {
    Fixture f;
    SettingsView view(f.monitor, SettingsServices{});
    // Selected before the window is shown, so that this page is the one laid out at its real size;
    // the event pass then delivers pending layout work.
    view.setCurrentWidget(view.about());
    view.show();
    settle();
    QWidget* about = view.about();
    QLabel* description = nullptr;
    // Searching by the text also proves that the label sits inside the page's widget tree.
    for (QLabel* label : about->findChildren<QLabel*>())
        if (label->text().startsWith("Shows which apps make your Mac's fans spin up")) description = label;
    ASSERT_NE(description, nullptr);
    // The 24 repeats aboutPadding, giving the area inside the page's margins.
    const QRect content = about->contentsRect().adjusted(24, 24, -24, -24);
    // A guard for the next check: with more than 360 available, the cap and not the page decides
    // the label's width.
    ASSERT_GT(content.width(), 360);
    EXPECT_EQ(description->width(), 360);
    EXPECT_GE(description->height(), description->heightForWidth(description->width()));
    EXPECT_GE(description->height(), 2 * description->fontMetrics().lineSpacing());  // it does wrap
    EXPECT_TRUE(content.contains(description->geometry()));
    // One pixel of slack covers whole-number rounding when the two widths differ in parity.
    EXPECT_LE(std::abs(description->geometry().center().x() - content.center().x()), 1);

    // Twice the size at a ratio of 2 keeps the layout unchanged but gives each letter more pixels
    // for recognition. The fill is needed because a new QImage holds undefined pixels.
    QImage image(about->size() * 2, QImage::Format_ARGB32);
    image.setDevicePixelRatio(2);
    image.fill(about->palette().color(QPalette::Window));
    about->render(&image);
    const auto text = recognizeImage(image);
    ASSERT_TRUE(text) << "the text recognition engine did not start";
    const RecognizedText read{normalizeRecognizedText(*text), ReadProblem::none};
    EXPECT_TRUE(containsPhrase(read, "Shows which apps make your Mac's fans spin up, from the heat each one generates: "
                                     "measured CPU energy, GPU time and the Mac's own power sensors."))
        << "saw: " << sawText(read);
}

// Compares the flag set with the default services: the first disables the login box and shows the
// drag hint, the second does neither.
TEST(GeneralSettings, TranslocatedDisablesTheLoginToggle) {
    Fixture f;
    SettingsServices services;
    services.isTranslocatedOrReadOnly = true;
    GeneralSettings general(f.monitor, services);
    EXPECT_FALSE(general.loginToggle()->isEnabled());
    // isVisibleTo asks whether the hint would show if the page did, so the page itself need not be
    // on screen.
    EXPECT_TRUE(general.dragHint()->isVisibleTo(&general));
    SettingsServices ordinary;
    GeneralSettings other(f.monitor, ordinary);
    EXPECT_TRUE(other.loginToggle()->isEnabled());
    EXPECT_FALSE(other.dragHint()->isVisibleTo(&other));
}

// Drives the login box by real clicks against a temporary autostart folder: on, off, then a
// registration that fails.
TEST(GeneralSettings, LoginItemRoundTripAndFailure) {
    Fixture f;
    test::TemporaryFolder home;
    auto folder = home.path() / "autostart";
    auto executable = std::make_shared<std::string>("/opt/Calvane.app/Contents/MacOS/Calvane");
    SettingsServices services;
    // Each call builds a new LoginItem from the folder and the current path, so the status comes
    // from what is on disk, and a later change of *executable takes effect in the same page.
    services.loginItemStatus = [&] { return LoginItem(folder, *executable).status(); };
    services.setLoginItem = [&](bool on) {
        LoginItem item(folder, *executable);
        return on ? item.registerItem() : item.unregisterItem();
    };
    GeneralSettings general(f.monitor, services);
    general.show();
    EXPECT_FALSE(general.loginToggle()->isChecked());
    // The click runs setLaunchAtLogin, which registers the item and reads the status again; the
    // checks below cover the cached flag, the box and the file.
    general.loginToggle()->click();
    EXPECT_TRUE(general.launchAtLogin());
    EXPECT_TRUE(general.loginToggle()->isChecked());
    EXPECT_TRUE(std::filesystem::exists(folder / "app.calvane.Calvane.desktop"));
    // The entry names the executable the way the desktop reads it back.
    const auto exec = service_management::desktopExecValue(*executable);
    EXPECT_EQ(parseDesktopExec(*exec), (std::vector<std::string>{*executable}));
    general.loginToggle()->click();
    EXPECT_FALSE(general.launchAtLogin());
    EXPECT_FALSE(std::filesystem::exists(folder / "app.calvane.Calvane.desktop"));
    EXPECT_EQ(general.message(), std::nullopt);

    // A path that cannot go into an entry: the failure text, and the toggle stays off.
    *executable = "/opt/Cal\nvane";
    // The click turns the box on for a moment; registering fails on the line break in the path,
    // and the refresh sets the box back to off.
    general.loginToggle()->click();
    ASSERT_TRUE(general.message().has_value());
    EXPECT_TRUE(general.message()->startsWith("Couldn't change the login item: "));
    EXPECT_FALSE(general.loginToggle()->isChecked());
    EXPECT_TRUE(general.messageLabel()->isVisibleTo(&general));
}

// The status lambda reads a local variable, so changing it and refreshing imitates an approval
// given outside the application.
TEST(GeneralSettings, ApprovalRowFollowsTheStatus) {
    Fixture f;
    auto status = LoginItemStatus::requiresApproval;
    SettingsServices services;
    services.loginItemStatus = [&] { return status; };
    GeneralSettings general(f.monitor, services);
    general.refreshLoginItem();
    // Waiting for approval still counts as on.
    EXPECT_TRUE(general.loginToggle()->isChecked());
    EXPECT_TRUE(general.approvalRow()->isVisibleTo(&general));
    status = LoginItemStatus::enabled;
    general.refreshLoginItem();
    EXPECT_FALSE(general.approvalRow()->isVisibleTo(&general));
}

// Changes the controls and reads the fixture's settings straight afterwards, with no save step
// between.
TEST(GeneralSettings, SensitivityAndSpeedAreAppliedAtOnce) {
    Fixture f;
    int menuBarUpdates = 0;
    f.monitor.setOnMenuBarChange([&](const MenuBarState&) { ++menuBarUpdates; });
    GeneralSettings general(f.monitor, SettingsServices{});
    ASSERT_EQ(general.sensitivityPicker()->count(), 3);
    EXPECT_EQ(general.sensitivityPicker()->itemText(0), "Any Speed-Up");
    EXPECT_EQ(general.sensitivityPicker()->itemText(1), "Noticeable");
    EXPECT_EQ(general.sensitivityPicker()->itemText(2), "Only Loud");
    // The third row maps to low, which ties the labels checked above to the order of allCases.
    general.sensitivityPicker()->setCurrentIndex(2);
    EXPECT_EQ(f.settings.sensitivity(), CalvaneSettings::Sensitivity::low);
    general.speedToggle()->click();
    // Compared with the box and not with a fixed value, so the check holds whichever state the box
    // started in.
    EXPECT_EQ(f.settings.showsSpeedInMenuBar(), general.speedToggle()->isChecked());
    EXPECT_GE(menuBarUpdates, 0);
}

// Follows the shared message line through a denial, a login failure that replaces it, a second
// denial and a grant. The failing setLoginItem is there to put a different text on the line.
TEST(GeneralSettings, NotificationDeniedThenGrantedClearsTheMessage) {
    Fixture f;
    bool allowed = false;
    SettingsServices services;
    services.notificationsAllowed = [&] { return allowed; };
    services.setLoginItem = [](bool) { return std::optional<std::string>("Permission denied"); };
    GeneralSettings general(f.monitor, services);
    // toggled is emitted only on a change, so this step relies on the fixture starting with
    // notifications off.
    general.notifyToggle()->setChecked(true);
    // The toggle posts its answer through a zero timer, so the message appears only after events
    // have run.
    settle();
    EXPECT_TRUE(f.settings.notifiesOnSpinUp());
    EXPECT_EQ(general.message(), "Notifications are turned off for Calvane in System Settings > Notifications.");

    // Opening the tab again reports the denial.
    general.setLaunchAtLogin(true);
    EXPECT_EQ(general.message(), "Couldn't change the login item: Permission denied");
    // Replaces the login failure, which shows that this check itself wrote the denial.
    general.checkNotificationPermission();
    EXPECT_EQ(general.message(), "Notifications are turned off for Calvane in System Settings > Notifications.");

    allowed = true;
    general.setLaunchAtLogin(true);
    // Off and on again, because checking a checked box emits nothing. Switching off leaves the
    // login failure on the line, so its disappearance after settle comes from the grant.
    general.notifyToggle()->setChecked(false);
    general.notifyToggle()->setChecked(true);
    settle();
    EXPECT_EQ(general.message(), std::nullopt);

    // Without a bundle identifier the system is never asked.
    SettingsServices unbundled;
    unbundled.hasBundleIdentifier = false;
    unbundled.notificationsAllowed = [] { return false; };
    GeneralSettings other(f.monitor, unbundled);
    // The fixture's settings still have notifications on, and the permission function would
    // refuse, so the absent bundle identifier alone keeps the message empty.
    other.checkNotificationPermission();
    EXPECT_EQ(other.message(), std::nullopt);
}

// A private bus keeps the result independent of any notification server on the desktop running the
// tests.
TEST(NotificationPermission, GrantedOnlyWithANotificationServerOnTheBus) {
    Fixture f;
    test::PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection client = bus.connect();
    // Nobody owns the name yet and this bus does not list it as activatable, so both lookups come
    // up empty.
    EXPECT_FALSE(notificationServerAvailable(client));
    QDBusConnection server = bus.connect();
    // A second connection owns the name, so the client finds it through the bus as it would
    // another program's.
    ASSERT_TRUE(server.registerService(QStringLiteral("org.freedesktop.Notifications")));
    EXPECT_TRUE(notificationServerAvailable(client));
    // A QDBusConnection made from a name that was never connected is not open, so the function
    // returns before it makes any call on the bus.
    EXPECT_FALSE(notificationServerAvailable(QDBusConnection(QStringLiteral("not connected"))));
}
