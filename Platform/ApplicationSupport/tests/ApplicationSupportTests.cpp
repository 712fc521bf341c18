/*
 * Points XDG_DATA_HOME at a folder for the length of the test and checks that both lookups follow
 * it; neither path has to exist.
 */
#include <gtest/gtest.h>

#include "Platform/ApplicationSupport/ApplicationSupport.hpp"
#include "Platform/Testing/ScopedEnvironment.hpp"

using namespace calvane;

TEST(ApplicationSupport, FollowsTheDesktopDataFolder) {
    const test::ScopedEnvironment data("XDG_DATA_HOME", "/tmp/calvane-data");
    EXPECT_EQ(applicationsupport::userDirectory(), std::filesystem::path("/tmp/calvane-data"));
    EXPECT_EQ(applicationsupport::applicationDirectory(), std::filesystem::path("/tmp/calvane-data/Calvane"));
}
