#include <gtest/gtest.h>

#include "Calvane/FanControl/testing/HelperServer.hpp"

using namespace calvane;
using namespace calvane::test;

namespace {

// This test program is not signed, so the daemon it serves fails the helper's requirement.
TEST(FanControlConnection, AnUnsignedHelperIsRefusedAndNothingIsApplied) {
    HelperServer server;
    FanControlRig rig;
    auto model = server.model(rig);
    model->refreshSetup();
    model->choose(FanControl::Choice::fullSpeed);
    ASSERT_TRUE(runUntil(rig, [&] { return model->setup().value == FanControl::Setup::failed; }));
    EXPECT_EQ(model->setup().failure, "The fan helper isn't signed by Calvane's developer, so Calvane won't use it.");
    EXPECT_EQ(model->mode(), FanControlMode::automatic);
    EXPECT_FALSE(model->isHeartbeatRunning());
    EXPECT_EQ(server.helper->applies, 0);
}

}  // namespace
