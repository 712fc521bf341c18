// The status item, popover, notification clicks, settings window and the delegate's start-up
// and quit steps, on Qt's offscreen platform (no tray: the controller runs on without one).
#include <gtest/gtest.h>

#include <csignal>

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "Calvane/HeatMonitor/testing/MonitorFixture.hpp"
#include "Calvane/CalvaneApp/AppDelegate.hpp"
#include "Calvane/CalvaneApp/NotificationDelegate.hpp"
#include "Calvane/CalvaneApp/PopoverWindow.hpp"
#include "Calvane/CalvaneApp/SettingsWindow.hpp"
#include "Calvane/CalvaneApp/StatusBarController.hpp"
#include "Calvane/CalvaneApp/StatusIcon.hpp"
#include "Calvane/Controls/IconButton.hpp"
#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/HeatMonitor/SystemSamplerReaders.hpp"
#include "Calvane/Panel/ApplicationTermination.hpp"
#include "Calvane/Panel/Panel.hpp"
#include "Calvane/PanelSections/AppActions.hpp"
#include "Calvane/PanelSections/HeatDetail.hpp"
#include "Calvane/PanelSections/HeatList.hpp"
#include "Calvane/PanelSections/HeatRow.hpp"
#include "Platform/Dispatch/Qt/QtMainQueue.hpp"
#include "Platform/Testing/QtTesting.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

using namespace calvane;

namespace {

using test::MonitorFixture;

// Flattens a menu to one list so that a single comparison checks labels, order and separators, the
// latter written as "-".
QStringList actionTexts(const QMenu& menu) {
    QStringList texts;
    for (QAction* action : menu.actions()) texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// Services for a delegate that runs nothing outside the test: no bus, no defaults file,
// no older copies, an exit that only records.
AppServices testServices(dispatch::Dispatch& dispatch, std::vector<std::string>& steps) {
    // The callback keeps a reference to `steps`, so the caller's vector must outlive the delegate
    // that takes these services. Each test adds an exit of its own before handing them over.
    AppServices services;
    services.dispatch = &dispatch;
    services.makeReaders = [] { return makeSystemSamplerReaders(); };
    services.guard.bundlePath = "/x/Calvane.app";
    services.guard.probe = [](const std::string&) -> std::optional<bool> { return false; };
    services.shutdownFanControl = [&steps] { steps.push_back("fan control"); };
    return services;
}

}  // namespace

// The measuring function is passed in, so the size choice is checked with plain arithmetic and no
// real font. At 2.575 per pixel, 9 would give 23.2 and overflow 22, which leaves 8.
TEST(StatusIcon, BadgeTakesTheLargestSizeThatFits) {
    // "12.0k" measures 20.6 at 8 pixels: 8 is the largest that fits 22.
    EXPECT_EQ(badgeFontPixels([](int pixels) { return 2.575 * pixels; }), 8);
    // Size 10 would measure 20 and still fit 22, so this pins 9 as the upper limit.
    EXPECT_EQ(badgeFontPixels([](int pixels) { return 2.0 * pixels; }), 9);
    // Even 5 measures 50 here, so the lower limit is returned although it overflows.
    EXPECT_EQ(badgeFontPixels([](int pixels) { return 10.0 * pixels; }), 5);  // nothing fits: the smallest
    test::guiApplication();
    const QImage plain = statusIconImage(MenuBarState::initial(), Theme{}, 2);
    // The last argument multiplies the 22 by 20 icon, so 2 gives 44 by 40 real pixels.
    EXPECT_EQ(plain.size(), QSize(44, 40));
    const QImage titled = statusIconImage(MenuBarState("12.0k", "fan.fill", "Fans 12,000 rpm"), Theme{}, 2);
    EXPECT_NE(plain, titled);
    // An unknown symbol leaves the picture without it.
    QImage empty(22, 20, QImage::Format_ARGB32_Premultiplied);
    // A QImage built from a size holds uninitialised pixels; without the fill the comparison below
    // would be with garbage.
    empty.fill(Qt::transparent);
    EXPECT_EQ(statusIconImage(MenuBarState("", "no.such", "x"), Theme{}, 1), empty);
    EXPECT_NE(statusIconImage(MenuBarState("5k", "no.such", "x"), Theme{}, 1), empty);
}

// QRect::center rounds down: an icon at 1000 with width 22 covers 1000 to 1021, so its centre is
// 1010, not 1011. Half the popover's 384 is then taken off, which gives x 818.
TEST(Popover, PlacedUnderOrAboveTheIconInsideTheScreen) {
    const QRect screen(0, 0, 1440, 900);
    const QSize size(384, 500);
    EXPECT_EQ(popoverPosition(size, QRect(1000, 0, 22, 22), {}, screen), QPoint(1010 - 192, 22));
    // Below the icon there is no room, so the popover's bottom edge meets the icon's top: 878 -
    // 500 = 378.
    EXPECT_EQ(popoverPosition(size, QRect(1000, 878, 22, 22), {}, screen), QPoint(1010 - 192, 378));  // bottom tray
    // Centred on 1434 the popover would run from 1242 to 1626, past the right edge at 1440, so it
    // is pushed back to 1056.
    EXPECT_EQ(popoverPosition(size, QRect(1430, 0, 10, 22), {}, screen), QPoint(1440 - 384, 22));    // clamped
    // With an empty icon rectangle the pointer is the anchor: x is 200 - 192 = 8, and y is one
    // pixel below the pointer.
    EXPECT_EQ(popoverPosition(size, QRect(), QPoint(200, 5), screen), QPoint(8, 6));                  // at the pointer
    // A popover taller than the screen cannot fit either way; its top must stay visible, so y is
    // held at 0.
    EXPECT_EQ(popoverPosition(QSize(384, 2000), QRect(0, 0, 22, 22), {}, screen).y(), 0);
}

// Checks the popover and the monitor's panel-visible flag together at the opening and closing
// clicks, because the monitor has to learn of both changes.
TEST(StatusBar, ClicksToggleThePanelAndTheMenuClosesIt) {
    MonitorFixture f;
    int settingsOpened = 0;
    StatusBarController controller(f.monitor, nullptr, [&] { ++settingsOpened; });
    PopoverWindow& popover = controller.popover();
    // This order matters further down, where the settings item is picked as index 0. The quit item
    // is index 2, since the separator counts as an action.
    EXPECT_EQ(actionTexts(controller.menu()), (QStringList{QStringLiteral("Settings\u2026"), "-", "Quit Calvane"}));
    EXPECT_EQ(controller.shownState(), MenuBarState::initial());
    EXPECT_EQ(controller.statusItem().toolTip(), QStringLiteral("Calvane"));

    controller.clicked();
    EXPECT_TRUE(popover.isShown());
    EXPECT_TRUE(f.monitor.isPanelVisible());
    EXPECT_EQ(popover.size(), controller.panel().sizeHint());
    controller.clicked();
    EXPECT_FALSE(popover.isShown());
    EXPECT_FALSE(f.monitor.isPanelVisible());

    // A right click: the menu opens and closes the panel; a left click afterwards reopens it.
    controller.showPanel();
    // Emitting the signal by hand runs what is connected to the menu's opening without popping up
    // a real menu, which could grab the input.
    emit controller.menu().aboutToShow();
    EXPECT_FALSE(popover.isShown());
    EXPECT_FALSE(f.monitor.isPanelVisible());
    controller.clicked();
    EXPECT_TRUE(popover.isShown());

    // Escape closes it like a popover.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers before it returns, so the result can be checked at once without running
    // the event loop.
    QApplication::sendEvent(&popover, &escape);
    EXPECT_FALSE(popover.isShown());

    // The menu's settings item leaves the (closed) panel alone; the panel's own closes it first.
    controller.menu().actions()[0]->trigger();
    // The counter is cumulative: 1 after the status item's menu, 2 after the panel's own. That
    // also shows each trigger calls the settings callback exactly once.
    EXPECT_EQ(settingsOpened, 1);
    controller.showPanel();
    controller.panel().settingsMenu()->actions()[0]->trigger();
    EXPECT_EQ(settingsOpened, 2);
    EXPECT_FALSE(popover.isShown());

    // The monitor's menu-bar changes reach the status item.
    controller.apply(MenuBarState("2.4k", "fan.fill", "Fan speed 2,400 rpm"));
    EXPECT_EQ(controller.statusItem().toolTip(), QStringLiteral("Fan speed 2,400 rpm"));
}

// The icon shows the symbol and the title: it is drawn and handed to the tray again when
// either changes, but not for a new speed that only the screen readers' label carries.
TEST(StatusBar, TheIconIsDrawnAgainOnlyWhenItsPictureChanges) {
    MonitorFixture f;
    StatusBarController controller(f.monitor, nullptr, {});
    QSystemTrayIcon& item = controller.statusItem();
    // Renders the icon at its logical size so that two states can be compared by pixels as well as
    // by cache key.
    const auto picture = [&] { return item.icon().pixmap(QSize(statusIconWidth, statusIconHeight)).toImage(); };

    controller.apply({"", "fan.fill", "Calvane, fans at 2,000 RPM"});
    // The cache key identifies the icon's contents. An equal key later means no new icon was set,
    // which comparing pixels alone could not show, as a redrawn icon may look the same.
    const qint64 spinning = item.icon().cacheKey();
    const QImage spinningPicture = picture();
    controller.apply({"", "fan.fill", "Calvane, fans at 2,100 RPM"});
    // Only the label differs from the previous state, so the icon must be the same object while
    // the tooltip and the shown state still move to 2,100.
    EXPECT_EQ(item.icon().cacheKey(), spinning);
    EXPECT_EQ(item.toolTip(), QStringLiteral("Calvane, fans at 2,100 RPM"));
    EXPECT_EQ(controller.shownState().accessibilityLabel, "Calvane, fans at 2,100 RPM");

    struct Step {
        MenuBarState state;
        const char* what;
    };
    // Each state is compared with the one applied just before it, so the order counts: a title
    // appears, the title changes, then the title goes and the symbol changes with it.
    const std::vector<Step> steps{{{"2.1k", "fan.fill", "Calvane, fans at 2,100 RPM"}, "a title"},
                                  {{"2.4k", "fan.fill", "Calvane, fans at 2,400 RPM"}, "another title"},
                                  {{"", "fan", "Calvane, fans off"}, "another symbol, no title"}};
    QImage previous = spinningPicture;
    for (const auto& step : steps) {
        const qint64 before = item.icon().cacheKey();
        controller.apply(step.state);
        // Key and pixels are both checked: a new key shows the tray was given another icon, and
        // different pixels show that the new state was really drawn.
        EXPECT_NE(item.icon().cacheKey(), before) << step.what;
        EXPECT_NE(picture(), previous) << step.what;
        EXPECT_EQ(item.toolTip(), QString::fromStdString(step.state.accessibilityLabel)) << step.what;
        previous = picture();
    }
}

TEST(StatusBar, TheForceQuitAlertClosesThePopoverFirstAndTheExpandedRowStays) {
    MonitorFixture f;
    StatusBarController controller(f.monitor, nullptr, {});
    PopoverWindow& popover = controller.popover();
    AppHeat app;
    // The key names an application that is not running, so the row exists only through the data
    // set here and no real process is involved.
    app.source = HeatSource{"app.calvane.test.not-running", "Nothing", std::nullopt, false};
    app.heat = 2;
    f.monitor.setApps({app});
    controller.showPanel();
    auto* list = qobject_cast<HeatList*>(controller.panel().section(PanelSection::heatList));
    ASSERT_NE(list, nullptr);
    HeatRow* row = list->row(app.source.key);
    ASSERT_NE(row, nullptr);
    // The row is expanded through its chevron, as a user would do it, so the panel also records
    // the key that is compared after reopening.
    row->chevron()->click();
    ASSERT_TRUE(row->isExpanded());
    // This pointer is used again near the end of the test, after the popover has closed and
    // reopened, so it relies on the row and its menu surviving that.
    QAction* forceQuit = row->detail()->moreButton()->menu()->actions().at(0);

    // The real alert: when it is up, the popover is closed and the alert stands alone.
    bool popoverShown = true, parented = true, sawAlert = false;
    // trigger() is not expected to return while the alert is up, so the checks must run from a
    // timer started beforehand. The flags start at the failing values: an alert that never appears
    // cannot pass by accident.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* alert = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!alert) return;
        sawAlert = true;
        popoverShown = popover.isShown();
        parented = alert->parentWidget() != nullptr;
        // Pressing Cancel ends the alert and lets trigger() return; without it the test would hang
        // there.
        for (QAbstractButton* button : alert->buttons())
            if (button->text() == "Cancel") button->click();
    });
    poll.start(10);
    forceQuit->trigger();
    poll.stop();
    EXPECT_TRUE(sawAlert);
    EXPECT_FALSE(popoverShown);
    EXPECT_FALSE(parented);
    EXPECT_FALSE(f.monitor.isPanelVisible());

    // Opened again, the panel shows the same row still expanded.
    controller.clicked();
    EXPECT_TRUE(popover.isShown());
    // The pointer comparison shows that the row was kept, not rebuilt and expanded again.
    EXPECT_EQ(list->row(app.source.key), row);
    EXPECT_TRUE(row->isExpanded());
    EXPECT_TRUE(row->showsDetails());
    EXPECT_EQ(controller.panel().expandedKey(), app.source.key);

    // The same through the test's confirmation hook.
    bool shownWhenAsked = true;
    // The hook answers instead of a dialog; false declines, so nothing is quit. It captures locals
    // by reference and must therefore be cleared before the test ends, as is done right after the
    // trigger.
    setForceQuitConfirmation([&](const QString&, const QString&) {
        shownWhenAsked = popover.isShown();
        return false;
    });
    forceQuit->trigger();
    setForceQuitConfirmation({});
    EXPECT_FALSE(shownWhenAsked);
    EXPECT_TRUE(row->isExpanded());
}

// The handler has to post its work to the main queue: the panel must still be closed when
// didReceiveResponse returns and open only once the event loop has run.
TEST(NotificationDelegate, AClickOpensThePanelLaterOnTheMainQueue) {
    MonitorFixture f;
    StatusBarController controller(f.monitor, nullptr, {});
    NotificationDelegate delegate;
    // The events are processed before a handler is set, so that this first click is used up and
    // cannot open the panel later.
    delegate.didReceiveResponse(*f.dispatch->mainQueue());  // no onOpen yet: nothing
    f.app.processEvents();
    delegate.setOnOpen([&] { controller.showPanel(); });
    delegate.didReceiveResponse(*f.dispatch->mainQueue());
    EXPECT_FALSE(controller.popover().isShown());  // not inside the callback
    EXPECT_TRUE(test::waitUntil([&] { return controller.popover().isShown(); }, 2000));
    // A second click while it is shown leaves it shown.
    delegate.didReceiveResponse(*f.dispatch->mainQueue());
    f.app.processEvents();
    // Opening goes through showPanel, not the toggling clicked(), which is why a repeated
    // notification click does not close the panel.
    EXPECT_TRUE(controller.popover().isShown());
    controller.closePanel();
}

// Follows one quit from a real signal to the recorded exit, then asks again through the other
// routes. The order in `steps` is the result under test: fan control is shut down first, and the
// exit comes last.
TEST(AppDelegate, QuitRunsOnceInOrderFromMenusAndSignals) {
    test::guiApplication();
    test::TemporaryFolder folder;
    const auto dispatch = dispatch::makeQtDispatch();
    std::vector<std::string> steps;
    AppServices services = testServices(*dispatch, steps);
    // The exit callback needs the delegate, but the services holding it are moved into the
    // delegate's constructor. The pointer breaks that circle and is set before anything can ask
    // for a quit.
    AppDelegate* delegatePointer = nullptr;
    services.exit = [&](int status) {
        // The monitor's state is read at the moment of exit, so the recorded text proves that
        // sampling had stopped by then, not merely some time later.
        steps.push_back("exit " + std::to_string(status) +
                        (delegatePointer->monitor().isStarted() ? " while sampling" : " after stopping"));
    };
    AppDelegate delegate(std::move(services));
    delegatePointer = &delegate;
    ASSERT_TRUE(delegate.applicationWillFinishLaunching());
    delegate.applicationDidFinishLaunching();
    ASSERT_NE(delegate.statusBar(), nullptr);
    EXPECT_TRUE(delegate.monitor().isStarted());
    EXPECT_EQ(delegate.notificationCenter(), nullptr);  // no bundle identifier: no notifications

    ::raise(SIGTERM);  // delivered on the main queue, not in signal context
    // The signal is handled only when the event loop runs, so the test waits for the first step
    // instead of checking directly after raise.
    EXPECT_TRUE(test::waitUntil([&] { return !steps.empty(); }, 3000));
    EXPECT_EQ(steps, (std::vector<std::string>{"fan control", "exit 0 after stopping"}));
    // Every later request (the menus, another signal) finds the quit under way.
    terminateApplication();
    delegate.statusBar()->menu().actions()[2]->trigger();
    ::raise(SIGINT);
    QApplication::processEvents();
    // The condition is never true, so this simply runs events for 100 ms, giving a late second
    // quit time to show up before the count is checked.
    test::waitUntil([] { return false; }, 100);
    EXPECT_EQ(steps.size(), 2u);
}

// The guard sees a copy with start time 10 against its own 1000, so the other one is older and
// this launch must give way.
TEST(AppDelegate, AnOlderOrdinaryCopyEndsThisOneBeforeAnythingShows) {
    test::guiApplication();
    const auto dispatch = dispatch::makeQtDispatch();
    std::vector<std::string> steps;
    AppServices services = testServices(*dispatch, steps);
    services.guard.bundleIdentifier = "app.calvane.test.guard";
    services.guard.pid = 1;
    services.guard.startMicroseconds = 1000;
    services.guard.copies = [](const std::string&) {
        RunningCopy copy;
        // The test's own process stands in for the older copy, because opening a pidfd needs a
        // process that exists.
        copy.application.processIdentifier = ::getpid();
        copy.application.bundleURL = "/Applications/Calvane.app";
        copy.startMicroseconds = 10;
        copy.process = std::make_shared<proc::Pidfd>(*proc::Pidfd::open(::getpid()));
        return std::vector<RunningCopy>{copy};
    };
    services.exit = [&](int status) { steps.push_back("exit " + std::to_string(status)); };
    AppDelegate delegate(std::move(services));
    EXPECT_FALSE(delegate.applicationWillFinishLaunching());
    // "fan control" is absent: giving way happens before this copy has taken charge of anything,
    // so only the exit runs.
    EXPECT_EQ(steps, (std::vector<std::string>{"exit 0"}));  // no quit steps
    EXPECT_EQ(delegate.statusBar(), nullptr);
}

// Quitting from an alert during launch must stop the remaining launch steps. The recorded exit
// does not end the process, so control really comes back to the delegate, which has to notice that
// a quit is under way.
TEST(AppDelegate, QuitInTheMoveAlertSkipsTheRestOfTheLaunch) {
    test::guiApplication();
    const auto dispatch = dispatch::makeQtDispatch();
    std::vector<std::string> steps;
    AppServices services = testServices(*dispatch, steps);
    // The AppTranslocation folder in the path is what brings up the move alert in this launch.
    services.guard.bundlePath = "/x/AppTranslocation/y/Calvane.app";
    // Answers in place of a user, with no dialog shown; true leads to the quit expected below.
    services.runAlert = [](QMessageBox&) { return true; };
    services.exit = [&](int status) { steps.push_back("exit " + std::to_string(status)); };
    AppDelegate delegate(std::move(services));
    ASSERT_TRUE(delegate.applicationWillFinishLaunching());  // no older copy
    delegate.applicationDidFinishLaunching();
    // Unlike giving way to an older copy, this quit runs the full steps, fan control included,
    // even though the monitor was never started.
    EXPECT_EQ(steps, (std::vector<std::string>{"fan control", "exit 0"}));
    EXPECT_EQ(delegate.statusBar(), nullptr);
    EXPECT_FALSE(delegate.monitor().isStarted());
}

// The settings window can be opened without going through the launch steps. Closing it only hides
// it, so later calls reuse the same object and its position.
TEST(AppDelegate, OneSettingsWindowHiddenOnClose) {
    test::guiApplication();
    const auto dispatch = dispatch::makeQtDispatch();
    std::vector<std::string> steps;
    AppServices services = testServices(*dispatch, steps);
    services.exit = [](int) {};
    AppDelegate delegate(std::move(services));
    delegate.showSettings();
    SettingsWindow* window = delegate.settingsWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Calvane Settings"));
    EXPECT_EQ(window->size(), QSize(500, 400));
    // Equal minimum and maximum sizes mean that the user cannot resize the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    // The tolerance covers QRect's rounding: a 500 by 400 window placed at (470, 250) reports its
    // centre as (719, 449), a distance of 1 + 1 = 2 from (720, 450).
    EXPECT_LE((window->geometry().center() - QPoint(720, 450)).manhattanLength(), 2);  // centred
    // Moved away from the centre so that the last check can tell a kept position from a window
    // centred anew.
    window->move(100, 120);
    window->close();
    EXPECT_FALSE(window->isVisible());
    delegate.showSettings();
    EXPECT_EQ(delegate.settingsWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->pos(), QPoint(100, 120));
}

// Another window of the application coming forward (the settings) puts the popover away, as
// a click outside it does; a menu of the panel's own leaves it open.
TEST(Popover, ClosesWhenAnotherWindowOfTheAppBecomesActive) {
    test::guiApplication();
    PopoverWindow popover(new QWidget);
    popover.content()->setFixedSize(384, 200);
    popover.showRelativeTo(QRect(600, 0, 22, 22), {});
    // The popover must be active first: the test is about it losing activation, and without this
    // wait the later close could not be put down to that.
    ASSERT_TRUE(test::waitUntil([&] { return popover.isActiveWindow(); }));

    // The popover is the menu's parent, which marks the menu as its own and not as another window
    // taking over.
    QMenu menu(&popover);
    menu.addAction(QStringLiteral("Settings\u2026"));
    menu.popup(QPoint(620, 40));
    ASSERT_TRUE(test::waitUntil([&] { return menu.isVisible(); }));
    // Lets activation changes caused by the menu arrive before the check; otherwise the popover
    // could look open only because they were still queued.
    QCoreApplication::processEvents();
    EXPECT_TRUE(popover.isShown());
    menu.close();
    // Activation is restored so that the second half starts from the same state as the first.
    popover.activateWindow();
    ASSERT_TRUE(test::waitUntil([&] { return popover.isActiveWindow(); }));

    // This window has no parent, so to the popover it is a separate window of the same
    // application. The wait below passes only when its activation closes the popover.
    QWidget settings;
    settings.setWindowTitle(QStringLiteral("Calvane Settings"));
    settings.resize(500, 400);
    settings.show();
    settings.activateWindow();
    EXPECT_TRUE(test::waitUntil([&] { return !popover.isShown(); }));
    EXPECT_TRUE(settings.isVisible());
}
