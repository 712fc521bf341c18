#include <gtest/gtest.h>

#include <cstdlib>

#include "Platform/ApplicationSupport/ApplicationSupport.hpp"

using namespace calvane;

TEST(ApplicationSupport, FollowsTheDesktopDataFolder) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", "/tmp/calvane-data", 1);
    EXPECT_EQ(applicationsupport::userDirectory(), std::filesystem::path("/tmp/calvane-data"));
    EXPECT_EQ(applicationsupport::applicationDirectory(), std::filesystem::path("/tmp/calvane-data/Calvane"));
    if (restore) ::setenv("XDG_DATA_HOME", restore->c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
}
