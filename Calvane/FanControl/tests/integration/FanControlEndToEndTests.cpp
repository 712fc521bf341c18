// Fan control end to end, as root: the application, running as an unprivileged user from a
// root-owned bundle copy on a private X server with a tray, sets its helper up with the
// launcher, an administrator approves it, and "Custom" holds the virtual Mac's fans at the
// user's speeds past the daemon's watchdog; SIGTERM and SIGKILL both give them back.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <thread>

#include "Calvane/CalvaneApp/testing/ScreenText.hpp"
#include "Calvane/FanControl/testing/FanControlMachine.hpp"

using namespace calvane::test;
using namespace std::chrono_literals;

namespace {

const bool threadLimit = limitTesseractThreads();
const std::map<int, double> customSpeeds{{0, 2400}, {1, 2650}};

}  // namespace

TEST(FanControlEndToEnd, SetUpApproveHoldCustomThenSigtermAndSigkillGiveTheFansBack) {
    if (const auto reason = fanControlMachineSkipReason(); !reason.empty()) GTEST_SKIP() << reason;
    FanControlMachine machine;
    ASSERT_EQ(machine.problem(), "");
    ASSERT_TRUE(machine.startApp()) << "the status item did not dock";
    ASSERT_TRUE(machine.openPanel()) << "no panel after a click";

    // 1. "Set Up Fan Control" registers the helper, which waits for an administrator.
    const auto setUp = machine.press("Set Up Fan Control", 15s);
    ASSERT_NE(setUp, "") << "no \"Set Up Fan Control\" in the panel";
    RecordProperty("setUpPressedBy", setUp);
    EXPECT_TRUE(eventually([&] { return machine.helperState() == "requiresApproval"; }, 5s))
        << machine.launcher({"list"});

    // 2. The administrator approves it; the picker appears within 5 s.
    ASSERT_EQ(machine.approveHelper(), std::string(FanControlMachine::helperLabel) + ": enabled\n");
    const auto approved = std::chrono::steady_clock::now();
    EXPECT_TRUE(machine.showsAccessible("Custom", 5s)) << "no picker after the approval";
    EXPECT_LT(std::chrono::steady_clock::now() - approved, 5s);

    // 3. "Custom" holds both fans at the stored speeds, still after the watchdog's 15 s.
    const auto custom = machine.press("Custom");
    ASSERT_NE(custom, "");
    RecordProperty("customPressedBy", custom);
    EXPECT_TRUE(eventually([&] { return machine.fansManual() && machine.fanTargetsAre(customSpeeds); }, 5s))
        << "F0Md " << machine.smc("F0Md").value_or(-1) << ", F0Tg " << machine.smc("F0Tg").value_or(-1);
    std::this_thread::sleep_for(20s);
    EXPECT_TRUE(machine.fansManual() && machine.fanTargetsAre(customSpeeds))
        << "F0Md " << machine.smc("F0Md").value_or(-1) << ", F0Tg " << machine.smc("F0Tg").value_or(-1);

    // 4. SIGTERM: the application ends with 0 within 2 s and the fans are automatic within 3 s.
    Child* app = machine.app();
    ::kill(app->pid, SIGTERM);
    EXPECT_EQ(app->waitFor(2s), 0);
    EXPECT_TRUE(eventually([&] { return machine.fansAutomatic(); }, 3s));

    // 5. Started again, "Custom" once more, then SIGKILL: automatic within 3 s.
    ASSERT_TRUE(machine.startApp()) << "the status item did not dock again";
    ASSERT_TRUE(machine.openPanel()) << "no panel after a click";
    ASSERT_NE(machine.press("Custom", 10s), "");
    ASSERT_TRUE(eventually([&] { return machine.fansManual() && machine.fanTargetsAre(customSpeeds); }, 5s));
    app = machine.app();
    ::kill(app->pid, SIGKILL);
    EXPECT_TRUE(eventually([&] { return machine.fansAutomatic(); }, 3s));
}
