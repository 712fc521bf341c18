/*
 * Tests how a bundle is found from the path of its executable, using a small app folder made in a
 * temporary directory, and that the test program itself has no main bundle.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

namespace calvane {
namespace {

TEST(Bundle, ContainingFindsTheBundleOfAnExecutableInContentsMacOS) {
    test::TemporaryFolder folder;
    const auto app = folder.path() / "Some.app";
    // The executable itself is never created, so the lookup must succeed from its path alone.
    std::filesystem::create_directories(app / "Contents/MacOS");
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // lookup.
    std::ofstream(app / "Contents/Info.plist")
        << R"(<?xml version="1.0"?><plist version="1.0"><dict><key>CFBundleIdentifier</key>)"
           R"(<string>app.example.Some</string></dict></plist>)";
    const auto bundle = Bundle::containing((app / "Contents/MacOS/Some").string());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(bundle->bundlePath(), app.string());
    EXPECT_EQ(bundle->bundleIdentifier(), "app.example.Some");

    // Each path breaks the layout in one place: no ".app" suffix, no Contents folder, or Bin
    // instead of MacOS.
    for (const auto* outside : {"Some/Contents/MacOS/Some", "Some.app/MacOS/Some", "Some.app/Contents/Bin/Some"})
        EXPECT_FALSE(Bundle::containing((folder.path() / outside).string())) << outside;
    EXPECT_FALSE(Bundle::containing("Some.app/Contents/MacOS/Some"));  // relative
}

TEST(Bundle, MainIsAbsentForATestProgramOutsideABundle) { EXPECT_FALSE(Bundle::main()); }

}  // namespace
}  // namespace calvane
