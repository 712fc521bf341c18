/*
 * Checks the Exec quoting against literal strings, then drives LoginItem through real files in a
 * temporary folder: register, read back, unregister. Hand-written entries cover states that
 * registerItem does not write, such as hidden or malformed ones.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "Platform/ServiceManagement/LoginItem.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

using namespace calvane::service_management;

TEST(LoginItem, ExecValueQuotesAndEscapesThePath) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/opt/Calvane.app/Contents/MacOS/Calvane", "\"/opt/Calvane.app/Contents/MacOS/Calvane\""},
        {"/a b/C", "\"/a b/C\""},
        {"/a\"b", "\"/a\\\\\"b\""},
        {"/a`b$c", "\"/a\\\\`b\\\\$c\""},
        {"/a\\b", "\"/a\\\\\\\\b\""},
        {"/100%/C", "\"/100%%/C\""},
        {"/a\nb", std::nullopt},
        {"/a\tb", std::nullopt},
        {std::string("/a\x7f"), std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(desktopExecValue(path), expected) << path;
}

TEST(LoginItem, RegisterAndUnregisterRoundTrip) {
    calvane::test::TemporaryFolder home;
    // The space and the dollar sign make the round trip depend on the quoting: status must rebuild
    // exactly the text that registerItem wrote.
    const LoginItem item(home.path() / "autostart", "/opt/My $App/Calvane");
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_EQ(item.registerItem(), std::nullopt);
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
    // Another copy's entry does not count as ours.
    EXPECT_EQ(LoginItem(home.path() / "autostart", "/elsewhere/Calvane").status(), LoginItemStatus::notRegistered);

    std::ofstream(home.path() / "autostart" / "other.desktop") << "[Desktop Entry]\n";
    EXPECT_EQ(item.unregisterItem(), std::nullopt);
    EXPECT_EQ(item.status(), LoginItemStatus::notRegistered);
    EXPECT_TRUE(std::filesystem::exists(home.path() / "autostart" / "other.desktop"));
    EXPECT_EQ(item.unregisterItem(), std::nullopt);
}

TEST(LoginItem, HiddenDisabledOrMalformedEntriesAreNotRegistered) {
    calvane::test::TemporaryFolder home;
    const LoginItem item(home.path(), "/opt/Calvane");
    for (const std::string extra : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n", "garbage line\n"}) {
        // Opening the stream truncates the file, so each case replaces the one before. The Exec
        // line matches, which leaves the extra line to decide the outcome.
        std::ofstream(item.entryPath()) << "[Desktop Entry]\nExec=\"/opt/Calvane\"\n" << extra;
        EXPECT_EQ(item.status(), LoginItemStatus::notRegistered) << extra;
    }
    // The counterpart of the loop: the same Exec with Hidden=false is enabled, so the refusals
    // above come from the extra lines.
    std::ofstream(item.entryPath()) << "[Desktop Entry]\nExec=\"/opt/Calvane\"\nHidden=false\n";
    EXPECT_EQ(item.status(), LoginItemStatus::enabled);
}

TEST(LoginItem, FailuresCarryTheSystemsText) {
    calvane::test::TemporaryFolder home;
    const LoginItem refused(home.path(), "/opt/a\nb");
    EXPECT_TRUE(refused.registerItem().has_value());
    // A plain file as the parent makes creating the folder fail even for root, whom permission
    // bits would not stop.
    std::ofstream(home.path() / "blocked") << "a file where the folder belongs";
    const auto error = LoginItem(home.path() / "blocked" / "autostart", "/opt/Calvane").registerItem();
    ASSERT_TRUE(error.has_value());
    // The first letter is left out so that its case does not matter.
    EXPECT_NE(error->find("ot a directory"), std::string::npos) << *error;
}
