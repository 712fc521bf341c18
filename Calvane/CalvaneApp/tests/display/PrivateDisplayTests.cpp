// The private X servers that the tests, the benchmarks and the run scripts start outlive
// their clients: clients that connect and leave one right after another all get through.
// (An Xvfb without -noreset resets as each leaves, and a client that connects during the
// reset fails, as the application after its display check did: about a third of them.)
#include <gtest/gtest.h>

#include <string>

#include <xcb/xcb.h>

#include "Calvane/CalvaneApp/testing/TrayHarness.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

using namespace calvane::test;

namespace {

constexpr int clientsInARow = 20;

// How many of `clients` clients, each connecting to `display` and leaving at once, in one
// process one after another, failed to connect.
int failedClients(const std::string& display, int clients) {
    int failed = 0;
    for (int i = 0; i < clients; ++i) {
        xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(connection)) ++failed;
        xcb_disconnect(connection);
    }
    return failed;
}

}  // namespace

TEST(PrivateDisplay, TheHarnessServerOutlivesClientsThatLeave) {
    if (!onPath("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    XServer x;
    ASSERT_FALSE(x.display.empty()) << "Xvfb did not start";
    EXPECT_EQ(failedClients(x.display, clientsInARow), 0);
}

// The scripts' desktop with its tray stopped, so that the test's clients are the server's only ones.
TEST(PrivateDisplay, TheScriptsServerOutlivesClientsThatLeave) {
    for (const char* program : {"Xvfb", "dbus-daemon", "trayer"})
        if (!onPath(program)) GTEST_SKIP() << program << " is not installed";
    TemporaryFolder folder;
    const std::string script = R"(
        source "$1"
        pids=()
        trap 'kill "${pids[@]}" 2>/dev/null; wait; exit 0' TERM
        start_private_desktop "$2"
        kill "${pids[2]}"
        wait "${pids[2]}" 2>/dev/null
        echo "$DISPLAY" >&"$3"
        sleep infinity &
        pids+=($!)
        wait "$!"
    )";
    AnnouncingServer desktop(
        {"bash", "-c", script, "private-desktop", CALVANE_PRIVATE_DESKTOP_SCRIPT, folder.path().string(), "{fd}"});
    ASSERT_FALSE(desktop.line.empty()) << "the private desktop did not start";
    EXPECT_EQ(failedClients(desktop.line, clientsInARow), 0);
}
