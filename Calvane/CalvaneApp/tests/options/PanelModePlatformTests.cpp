#include "Calvane/CalvaneApp/PanelModePlatform.hpp"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

namespace calvane {
namespace {

TEST(PanelModePlatform, OffscreenWithTheBundlesScreenUnlessTheCallerChose) {
    const std::optional<std::string> config = "/opt/Calvane.app/Contents/Resources/offscreen-screen.json";
    EXPECT_EQ(offscreenScreenConfigPath("/opt/Calvane.app"), *config);
    EXPECT_EQ(panelModePlatform(nullptr, config), "offscreen:configfile=" + *config);
    // An empty setting counts as unset, just like a null one.
    EXPECT_EQ(panelModePlatform("", config), "offscreen:configfile=" + *config);
    EXPECT_EQ(panelModePlatform("xcb", config), std::nullopt);
    EXPECT_EQ(panelModePlatform("offscreen", std::nullopt), std::nullopt);
    EXPECT_EQ(panelModePlatform(nullptr, std::nullopt), "offscreen");
    // The platform's options are separated by ':', so such a path would be cut.
    EXPECT_EQ(panelModePlatform(nullptr, "/a:b/offscreen-screen.json"), "offscreen");
}

TEST(PanelModePlatform, OnlyAnOffscreenPlatformWithoutAScreenStartsAgainOnTheStandIn) {
    const std::optional<std::string> standIn = "/opt/Calvane.app/Contents/Resources/offscreen-no-screen.json";
    EXPECT_EQ(screenlessStandInConfigPath("/opt/Calvane.app"), *standIn);
    EXPECT_EQ(screenlessRestartPlatform("offscreen", false, standIn), "offscreen:configfile=" + *standIn);
    EXPECT_EQ(screenlessRestartPlatform("offscreen", true, standIn), std::nullopt);
    EXPECT_EQ(screenlessRestartPlatform("xcb", false, standIn), std::nullopt);
    EXPECT_EQ(screenlessRestartPlatform("offscreen", false, std::nullopt), std::nullopt);
    // The colon rule differs here: with no usable path there is no restart at all, instead of a
    // plain "offscreen".
    EXPECT_EQ(screenlessRestartPlatform("offscreen", false, "/a:b/offscreen-no-screen.json"), std::nullopt);
}

#ifdef CALVANE_APP_BUNDLE
TEST(PanelModePlatform, TheBundlesScreenIs1440By900) {
    const auto platform = panelModePlatform(nullptr, offscreenScreenConfigPath(CALVANE_APP_BUNDLE));
    ASSERT_TRUE(platform);
    // Qt reads this variable while the application object is constructed, so it has to be set
    // before that.
    qputenv("QT_QPA_PLATFORM", QByteArray::fromStdString(*platform));
    // QGuiApplication keeps a reference to argc and uses argv, so both are declared first and
    // outlive it.
    int argc = 1;
    char name[] = "calvane-test";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->geometry(), QRect(0, 0, 1440, 900));
    EXPECT_EQ(screen->availableGeometry().height(), 900);
    EXPECT_EQ(screen->logicalDotsPerInch(), 96);
    EXPECT_EQ(screen->devicePixelRatio(), 1);
}
#endif

}  // namespace
}  // namespace calvane
