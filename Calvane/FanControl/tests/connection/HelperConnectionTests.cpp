#include <gtest/gtest.h>

#include "Calvane/FanControl/testing/HelperServer.hpp"

using namespace calvane;
using namespace calvane::test;

namespace {

// This test program is signed as the daemon, so the helper's requirement holds for it.
// A daemon killed while it holds the fans: the model reconnects at once and shows automatic
// only when the new daemon's status says so.
TEST(FanControlConnection, ALostHelperIsShownAsAutomaticOnlyOnceTheReconnectedOneSaysSo) {
    HelperServer server;
    FanControlRig rig;
    auto model = server.model(rig);
    model->refreshSetup();
    ASSERT_TRUE(runUntil(rig, [&] { return model->status().has_value(); }));
    model->choose(FanControl::Choice::fullSpeed);
    ASSERT_TRUE(runUntil(rig, [&] { return model->session() == 21; }));
    EXPECT_EQ(model->setup().value, FanControl::Setup::ready);
    EXPECT_EQ(model->mode(), FanControlMode::fullSpeed);

    server.helper->holdStatusReplies = true;
    const int queries = server.helper->statusQueries;
    server.restart();
    ASSERT_TRUE(runUntil(rig, [&] { return server.helper->statusQueries > queries; }));  // reconnected
    rig.dispatch.runPending();
    EXPECT_EQ(model->mode(), FanControlMode::fullSpeed);
    EXPECT_FALSE(model->message());
    EXPECT_TRUE(model->hasConnection());

    server.helper->answerHeld();
    ASSERT_TRUE(runUntil(rig, [&] { return !model->mode().isManual(); }));
    EXPECT_EQ(model->message(), "Back on automatic: the fan helper restarted.");
    EXPECT_FALSE(model->isHeartbeatRunning());
    EXPECT_EQ(server.helper->applies, 1);  // nothing held again on its own
}

TEST(FanControlConnection, AConnectionTheHelperClosedForIdlenessIsMadeAgainByTheNextRequest) {
    HelperServer server;
    FanControlRig rig;
    auto model = server.model(rig);
    model->refreshSetup();
    ASSERT_TRUE(runUntil(rig, [&] { return model->status().has_value(); }));
    ASSERT_TRUE(model->hasConnection());
    server.closeConnections();
    ASSERT_TRUE(runUntil(rig, [&] { return !model->hasConnection(); }));
    EXPECT_FALSE(model->message());
    const int queries = server.helper->statusQueries;
    bool done = false;
    model->requestStatus([&] { done = true; });
    ASSERT_TRUE(runUntil(rig, [&] { return done; }));
    EXPECT_EQ(server.helper->statusQueries, queries + 1);
    EXPECT_TRUE(model->hasConnection());
    EXPECT_FALSE(model->message());
    EXPECT_EQ(model->setup().value, FanControl::Setup::ready);
}

TEST(FanControlConnection, ShutdownReturnsWithinTheLimitWhenTheHelperIsSilent) {
    HelperServer server;
    FanControlRig rig;
    auto model = server.model(rig);
    model->refreshSetup();
    ASSERT_TRUE(runUntil(rig, [&] { return model->status().has_value(); }));
    model->choose(FanControl::Choice::custom);
    ASSERT_TRUE(runUntil(rig, [&] { return model->session() == 21; }));

    server.helper->silent = true;
    model->shutdown();
    // The model's wait could last 1 s at most (the reply the helper drops comes back as an
    // error, which may end it sooner).
    ASSERT_EQ(rig.quitWaits.size(), 1u);
    EXPECT_EQ(rig.quitWaits[0].seconds, 1.0);
    EXPECT_EQ(model->mode(), FanControlMode::automatic);
    EXPECT_EQ(server.helper->applies, 2);  // custom, then automatic at quit
}

}  // namespace
