/*
 * Drives the fan-control card, the settings tab and their texts against a fake helper service and
 * connection. Each test changes the model or the monitor, or clicks a widget, and then reads the
 * widgets' state at once. Replies from the fake connection arrive only when a test answers a call
 * and runs the pending dispatch, so a test decides exactly when an operation ends.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "Calvane/Controls/CardBackground.hpp"
#include "Calvane/Controls/SectionHeader.hpp"
#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/FanControl/testing/FanControlFakes.hpp"
#include "Calvane/FanControlViews/FanControlCard.hpp"
#include "Calvane/FanControlViews/FanControlSettings.hpp"
#include "Calvane/FanControlViews/FanControlTexts.hpp"
#include "Calvane/HeatMonitor/CalvaneSettings.hpp"
#include "Platform/Defaults/UserDefaults.hpp"

using namespace calvane;
using namespace calvane::test;
using HelperSetup = FanControl::Setup;

namespace {

const FanLimits fan0{0, 1200, 5800};
const FanLimits fan1{1, 1300, 6100};

// The order of the members matters: settings points to defaults, and monitor uses both settings
// and the rig's dispatch, so each is built after what it needs and destroyed before it.
struct Views : ::testing::Test {
    // Runs after the members are built but before a test body makes its first widget, which Qt
    // allows only once an application object exists.
    Views() { guiApplication(); }
    FanControlRig rig;
    UserDefaults defaults;
    CalvaneSettings settings{&defaults};
    HeatMonitor monitor{settings, std::nullopt, HeatMonitorServices{&rig.dispatch, {}, nullptr, {}, {}, {}}};

    // Delivers a measurement that sets only the sensor status, with the panel visible just while
    // it is received. Showing the panel can also make a living card read the helper's status, as
    // OpeningThePanelRefreshesOnce checks.
    void setSensors(SensorStatus status) {
        monitor.setPanelVisible(true);
        Measurement m;
        m.sensors = status;
        monitor.receive(m);
        monitor.setPanelVisible(false);
    }
    // Answers the newest call with `status`.
    void answer(const FanControlStatus& status) {
        // At least one call must have been made, since size() - 1 wraps around on an empty list.
        auto& c = rig.connection();
        c.answer(c.calls.size() - 1, status);
        rig.dispatch.runPending();
    }
    std::vector<QString> rowNames(const FanControlCard& card) {
        std::vector<QString> names;
        for (auto* row : card.rows()) names.push_back(row->nameLabel()->text());
        return names;
    }
};

TEST_F(Views, CardVisibilityBySetupAndSensors) {
    {
        // A rig of its own keeps this unmanaged helper apart from the fixture's rig, which the
        // ready model below uses.
        FanControlRig none;
        auto services = none.services();
        services.managesHelper = false;
        FanControl unavailable(services);
        FanControlCard card(unavailable, monitor);
        EXPECT_FALSE(card.isShown());
        EXPECT_EQ(card.header(), nullptr);
    }
    auto model = rig.readyModel(statusOf({fan0}));
    FanControlCard card(*model, monitor);
    EXPECT_TRUE(card.isShown());
    // A report of no fans hides the card, but sensors that are merely unavailable leave it shown.
    setSensors(SensorStatus::noFans);
    EXPECT_FALSE(card.isShown());
    setSensors(SensorStatus::unavailable);
    EXPECT_TRUE(card.isShown());

    // A card made before the panel takes it opens no window of its own, and shows in the panel.
    QWidget host;
    // Lets show() mark the host as visible without putting a window on the screen.
    host.setAttribute(Qt::WA_DontShowOnScreen);
    host.show();
    auto* late = new FanControlCard(*model, monitor);
    EXPECT_TRUE(late->isShown());
    EXPECT_FALSE(late->isVisible());
    // Qt leaves a reparented widget hidden until something shows it, so the card has to show
    // itself here. The host now owns the card and deletes it before the model goes.
    late->setParent(&host);
    EXPECT_TRUE(late->isVisible());
}

TEST_F(Views, CardHeaderPickerAndHighlight) {
    auto model = rig.readyModel(statusOf({fan0}));
    FanControlCard card(*model, monitor);
    EXPECT_EQ(card.header()->trailing(), QString("Auto"));
    // Index 0 is Auto and index 1 is Full Speed in the checks below.
    ASSERT_EQ(card.pickerButtons().size(), 3u);
    EXPECT_TRUE(card.pickerButtons()[0]->isChecked());
    EXPECT_TRUE(card.rows().empty());
    EXPECT_EQ(card.note(), nullptr);
    EXPECT_FALSE(card.background()->isHighlighted());

    card.pickerButtons()[1]->click();
    EXPECT_EQ(model->mode(), FanControlMode::fullSpeed);
    EXPECT_EQ(card.header()->trailing(), QString("Full Speed"));
    EXPECT_TRUE(card.pickerButtons()[1]->isChecked());
    EXPECT_FALSE(card.pickerButtons()[0]->isChecked());
    EXPECT_TRUE(card.background()->isHighlighted());
    ASSERT_NE(card.note(), nullptr);
    EXPECT_EQ(card.note()->text(), "Back to automatic when Calvane quits or the Mac sleeps.");  // maximum cooling

    card.pickerButtons()[1]->click();  // clicking the checked segment leaves it checked
    EXPECT_TRUE(card.pickerButtons()[1]->isChecked());

    // Approval lost while full speed is still shown: no trailing label, no picker, highlighted.
    model->setSetup(HelperSetup::needsApproval);
    model->setMode(FanControlMode::fullSpeed);
    EXPECT_EQ(card.header()->trailing(), std::nullopt);
    EXPECT_TRUE(card.pickerButtons().empty());
    EXPECT_TRUE(card.background()->isHighlighted());
    ASSERT_NE(card.actionButton(), nullptr);
    EXPECT_EQ(card.actionButton()->text(), "Open Login Items");
    EXPECT_EQ(card.actionButton()->toolTip(), "Opens System Settings");
    card.actionButton()->click();
    EXPECT_EQ(rig.service->loginItemsOpened, 1);
    // The click does more than open the settings: it also leaves the model polling for the
    // approval.
    EXPECT_TRUE(model->isApprovalPolling());
}

TEST_F(Views, CardRowsNamesAndSnapping) {
    // The middle fan, with limits 0 to 5000, gets no row, yet the last one is still called "Fan 3"
    // and not renumbered.
    auto model = rig.readyModel(statusOf({fan0, {1, 0, 5000}, {2, 1300, 6100}}));
    FanControlCard card(*model, monitor);
    model->choose(FanControl::Choice::custom);
    EXPECT_EQ(rowNames(card), (std::vector<QString>{"Fan 1", "Fan 3"}));
    auto* slider = card.rows()[0]->slider();
    EXPECT_EQ(slider->accessibleName(), "Fan 1 fan speed");
    EXPECT_EQ(slider->minimum(), 1200);
    EXPECT_EQ(slider->maximum(), 5800);
    // The starting speed lies 35% up the fan's range: 1200 + 0.35 × 4600 = 2810. It is no multiple
    // of 50, so it is shown unsnapped.
    EXPECT_EQ(card.rows()[0]->valueLabel()->text(), "2810 RPM");
    // 1375 and 1425 are exact halves. 1425 / 50 = 28.5 must become 29, hence 1450, where rounding
    // halves to even would give 1400.
    for (const auto& [moved, stored] : std::vector<std::pair<int, double>>{{1374, 1350}, {1375, 1400}, {1425, 1450}}) {
        slider->setValue(moved);
        EXPECT_EQ(model->customRPM().at(0), stored) << moved;
        EXPECT_EQ(card.rows()[0]->valueLabel()->text(), QString::number(stored) + " RPM");
        EXPECT_EQ(slider->accessibleDescription(), QString::number(stored) + " RPM");
    }

    // The first reply goes to a call left open by the steps above, the second to the status
    // request.
    answer(statusOf({fan0, fan1}, model->mode(), 3));
    model->requestStatus();
    answer(statusOf({fan0, fan1}, model->mode(), 3));
    // Names depend on how many fans are listed: two are named by side, and a lone one needs no
    // number.
    EXPECT_EQ(rowNames(card), (std::vector<QString>{"Left", "Right"}));
    model->requestStatus();
    answer(statusOf({fan0}, model->mode(), 3));
    EXPECT_EQ(rowNames(card), (std::vector<QString>{"Fan"}));
}

TEST_F(Views, NoteNamesTheLimitTruncated) {
    EXPECT_EQ(FanControlTexts::manualNote(FanControlMode::fullSpeed, std::nullopt),
              "Back to automatic when Calvane quits, the Mac sleeps, or the chip reaches 95°.");
    // 2000 RPM is far below fan0's maximum of 5800, so this is not maximum cooling and the note
    // has to name the limit.
    const auto custom = FanControlMode::makeCustom({{0, 2000}});
    // 95.9 is cut to 95, not rounded to 96. NaN, 1e300 and minus infinity do not fit a 64-bit
    // integer and fall back to 95.
    for (const auto& [limit, shown] : std::vector<std::pair<double, int>>{
             {95.9, 95}, {90, 90}, {std::nan(""), 95}, {1e300, 95}, {-std::numeric_limits<double>::infinity(), 95}}) {
        auto s = statusOf({fan0}, custom);
        s.thermalLimit = limit;
        EXPECT_EQ(FanControlTexts::manualNote(custom, s),
                  "Back to automatic when Calvane quits, the Mac sleeps, or the chip reaches " + std::to_string(shown) +
                      "°.");
    }
}

TEST_F(Views, MessageShownInEveryVisibleState) {
    FanControl model(rig.services());
    // Set once, before the loop, so the message also has to survive each change of set-up.
    model.setMessage("Something happened.");
    FanControlCard card(model, monitor);
    for (const auto& setup : {HelperSetup(HelperSetup::notInstalled), HelperSetup::makeFailed("Broken."), HelperSetup(HelperSetup::ready)}) {
        model.setSetup(setup);
        ASSERT_NE(card.messageLabel(), nullptr);
        EXPECT_EQ(card.messageLabel()->text(), "Something happened.");
    }
    model.setSetup(HelperSetup::makeFailed("Broken."));
    EXPECT_EQ(card.explanation()->text(), "Broken.");
    EXPECT_EQ(card.actionButton()->text(), "Try Again");
}

TEST_F(Views, OpeningThePanelRefreshesOnce) {
    FanControl model(rig.services());
    FanControlCard card(model, monitor);
    // Taken after the model and the card are built, so that status reads made during construction
    // do not count.
    const int before = rig.service->statusReads;
    monitor.setPanelVisible(true);
    EXPECT_EQ(rig.service->statusReads, before + 1);
    monitor.setPanelVisible(false);
    EXPECT_EQ(rig.service->statusReads, before + 1);
}

TEST_F(Views, SettingsTextsByState) {
    FanControl model(rig.services());
    FanControlSettings section(model);
    EXPECT_EQ(section.helperStatus()->text(), "Not set up");
    EXPECT_EQ(section.actionButton()->text(), "Set Up Fan Control");
    // The section itself is not shown yet, so isVisible() would be false for every child.
    // isVisibleTo() tells whether the label would appear once the section does.
    EXPECT_FALSE(section.messageLabel()->isVisibleTo(&section));
    model.setSetup(HelperSetup::needsApproval);
    EXPECT_EQ(section.helperStatus()->text(), "Waiting for approval in Login Items");
    EXPECT_EQ(section.actionButton()->text(), "Open Login Items");
    EXPECT_EQ(section.actionButton()->toolTip(), "Opens System Settings");
    model.setSetup(HelperSetup::makeFailed("x"));
    EXPECT_EQ(section.helperStatus()->text(), "Not working");
    EXPECT_EQ(section.actionButton()->text(), "Remove Helper");
    model.setMessage("Couldn't remove the fan helper: no");
    EXPECT_TRUE(section.messageLabel()->isVisibleTo(&section));
    EXPECT_EQ(section.messageLabel()->text(), "Couldn't remove the fan helper: no");
    // indexOf gives -1 for absent text: the first phrase must occur, the second must not.
    EXPECT_NE(section.about()->text().indexOf("when the chip reaches 95° at a speed you chose"), -1);
    EXPECT_EQ(section.about()->text().indexOf("never below"), -1);

    const int before = rig.service->statusReads;
    section.show();
    section.hide();
    section.show();
    // Each of the two shows reads the status once; the hide between them reads nothing.
    EXPECT_EQ(rig.service->statusReads, before + 2);
}

TEST_F(Views, DoublePressRemovesOnce) {
    auto model = rig.readyModel(statusOf({fan0}));
    // Holds the answer back, so that the removal is still under way at the second click.
    rig.service->answerUnregisterAtOnce = false;
    FanControlSettings section(*model);
    EXPECT_EQ(section.helperStatus()->text(), "On");
    section.actionButton()->click();
    // The first click disabled the button, and Qt ignores click() on a disabled button.
    section.actionButton()->click();
    EXPECT_TRUE(section.isRemoving());
    EXPECT_FALSE(section.actionButton()->isEnabled());
    EXPECT_EQ(rig.service->unregisters, 1);
    // No error means the removal succeeded. The section learns of it once the pending dispatch has
    // run.
    rig.service->pendingUnregisters.front()(std::nullopt);
    rig.dispatch.runPending();
    EXPECT_FALSE(section.isRemoving());
    EXPECT_TRUE(section.actionButton()->isEnabled());
    EXPECT_EQ(section.helperStatus()->text(), "Not set up");
}

}  // namespace
