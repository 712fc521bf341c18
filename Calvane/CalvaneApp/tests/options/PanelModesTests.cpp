// Runs the built application's --snapshot and --check-sizing modes on the offscreen platform.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <QImage>

#include "Calvane/CalvaneApp/tests/options/AppRun.hpp"
#include "Calvane/CalvaneApp/tests/options/ImageLightness.hpp"
#include "Calvane/DeveloperModes/DemoMonitors.hpp"
#include "Calvane/DeveloperModes/TextRecognition/TextRecognizer.hpp"
#include "CalvaneCore/StatusTexts.hpp"
#include "Platform/Testing/PlantedFIFO.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

#if defined(CALVANE_APP_PROGRAM)

namespace calvane {
namespace {

// Runs the application in `folder` with `arguments` (shell words), standard error kept apart.
test::AppRunWithErrors runMode(const test::TemporaryFolder& folder, const std::string& arguments,
                               const std::string& environment = "") {
    return test::runCommandKeepingErrors("cd '" + folder.path().string() + "' && env -u QT_QPA_PLATFORM " +
                                             environment + " '" CALVANE_APP_PROGRAM "' " + arguments,
                                         (folder.path() / "stderr.txt").string());
}

// The title the headline shows for a demonstration monitor.
std::string headlineTitle(const DemoMonitor& demo) {
    const HeatMonitor& m = *demo.monitor;
    return HeadlineText(m.hasMeasured(), m.sensors(), m.fans(), m.apps(), m.temperatures().cpu).title;
}

struct SnapshotCase {
    const char* name;
    std::string options;
    DemoMonitor (*demo)(const DemoClock&);
    bool dark = false;
};

void PrintTo(const SnapshotCase& c, std::ostream* os) { *os << c.name; }

class Snapshot : public ::testing::TestWithParam<SnapshotCase> {};

// Each run writes its PNG at twice the printed size, and the panel read back from it shows
// the header and the headline of the demonstration it was asked for.
TEST_P(Snapshot, IsWrittenAtTwiceItsPointSizeAndShowsItsDemosHeadline) {
    const SnapshotCase& c = GetParam();
    test::TemporaryFolder folder;
    const auto run = runMode(folder, "--snapshot panel.png " + c.options);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.err, "");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(run.out, match, std::regex("Wrote panel\\.png \\((\\d+)\u00D7(\\d+) pt\\)\n")))
        << run.out;
    const QImage image(QString::fromStdString((folder.path() / "panel.png").string()), "PNG");
    EXPECT_EQ(image.width(), 2 * std::stoi(match[1]));
    EXPECT_EQ(image.height(), 2 * std::stoi(match[2]));
    EXPECT_EQ(std::stoi(match[1]), 384);

    const auto read = recognizeText(image, false);
    EXPECT_TRUE(read.counts()) << sawText(read);
    const std::string title = headlineTitle(c.demo(systemNow));
    EXPECT_TRUE(containsPhrase(read, title)) << title << " in " << read.text;

    // The light panel stands on a light grey window, the dark one on a dark grey.
    if (c.dark) {
        EXPECT_LT(test::meanLightness(image), 100);
    } else {
        EXPECT_GT(test::meanLightness(image), 160);
    }
}

INSTANTIATE_TEST_SUITE_P(Demos, Snapshot,
                         ::testing::Values(SnapshotCase{"light", "", demoMonitor},
                                         SnapshotCase{"dark", "--dark", demoMonitor, true},
                                         SnapshotCase{"intelWinsOverDesktop", "--intel --desktop", demoIntelMonitor},
                                         SnapshotCase{"unknownExpandedRow", "--expand no.such.app", demoMonitor}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PanelModes, TheIntelAndDesktopDemosHaveTheirOwnHeadlines) {
    // So the headline read back tells which of the two a snapshot shows.
    EXPECT_NE(headlineTitle(demoIntelMonitor()), headlineTitle(demoDesktopMonitor()));
}

TEST(PanelModes, SnapshotIntoAMissingFolderSaysWhy) {
    test::TemporaryFolder folder;
    const auto run = runMode(folder, "--snapshot missing/panel.png");
    EXPECT_EQ(run.out, "Could not write snapshot: missing/panel.png: No such file or directory\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
}

// Writes an offscreen screen configuration of one screen, `width`×`height` points, in the
// bundle's format, and answers the environment setting that selects it.
std::string screenSetting(const test::TemporaryFolder& folder, int width, int height) {
    const auto path = (folder.path() / ("screen-" + std::to_string(height) + ".json")).string();
    std::ofstream(path) << R"({"synchronousWindowSystemEvents":false,"windowFrameMargins":false,"screens":[)"
                        << R"({"name":"test","x":0,"y":0,"width":)" << width << R"(,"height":)" << height
                        << R"(,"logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
    return "QT_QPA_PLATFORM=offscreen:configfile=" + path;
}

struct SizingLines {
    std::vector<std::string> statuses;  // of the three checks, in order
    int h5 = 0, h1 = 0, hx = 0, limit = 0;
};

// Parses the three lines of the sizing check; a SKIP carries its reason, nothing else does.
SizingLines parseSizing(const std::string& out) {
    const std::regex report(
        "(PASS|FAIL|SKIP) popover height: (\\d+) pt with 5 apps \u2192 (\\d+) pt with 1 app"
        "( \\(this screen is too short to show it shrinking\\))?\n"
        "(PASS|FAIL|SKIP) popover height: (\\d+) pt collapsed \u2192 (\\d+) pt with a row expanded"
        "( \\(this screen is too short to show it growing\\))?\n"
        "(PASS|FAIL) the panel never gets taller than this screen allows \\((\\d+) pt\\)\n");
    std::smatch m;
    if (!std::regex_match(out, m, report)) return {};
    EXPECT_EQ(m[1] == "SKIP", m[4].matched) << out;
    EXPECT_EQ(m[5] == "SKIP", m[8].matched) << out;
    EXPECT_EQ(m[2], m[6]) << out;  // both checks start from the collapsed panel with five apps
    return {{m[1], m[5], m[9]}, std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[7]), std::stoi(m[10])};
}

struct SizingCase {
    const char* name;
    int width = 0, height = 0;  // 0: the bundled screen
    std::vector<std::string> statuses;
    int limit = 0;
};

void PrintTo(const SizingCase& c, std::ostream* os) { *os << c.name; }

class SizingCheck : public ::testing::TestWithParam<SizingCase> {};

// A screen too short to show a change skips that check; nothing fails and the exit status is
// 0 on every screen.
TEST_P(SizingCheck, PassesOrSkipsWhatTheScreenCannotShow) {
    const SizingCase& c = GetParam();
    test::TemporaryFolder folder;
    const auto run = runMode(folder, "--check-sizing", c.height ? screenSetting(folder, c.width, c.height) : "");
    const SizingLines lines = parseSizing(run.out);
    EXPECT_EQ(lines.statuses, c.statuses) << run.out;
    EXPECT_EQ(lines.limit, c.limit) << run.out;
    EXPECT_LE(std::max({lines.h5, lines.h1, lines.hx}), c.limit) << run.out;
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    // Where growth passes, the screen is tall enough for the expanded panel to stay below it.
    if (c.statuses[1] == "PASS") {
        EXPECT_LT(lines.hx, c.limit - 1) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Screens, SizingCheck,
    ::testing::Values(SizingCase{"tall", 1440, 1400, {"PASS", "PASS", "PASS"}, 1340},
                    // The busy panel with five apps already fills the bundled 1440x900 screen.
                    SizingCase{"bundled", 0, 0, {"PASS", "SKIP", "PASS"}, 840},
                    // Qt's default screen: every height sits at the limit.
                    SizingCase{"short", 800, 600, {"SKIP", "SKIP", "PASS"}, 540}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs the sizing check and the snapshot with `environment`: the three heights, the limit and
// the snapshot's line.
std::pair<SizingLines, std::string> measure(const test::TemporaryFolder& folder, const std::string& environment) {
    const auto sizing = runMode(folder, "--check-sizing", environment);
    const auto snapshot = runMode(folder, "--snapshot measured.png", environment);
    return {parseSizing(sizing.out), snapshot.out};
}

// Without a screen the panel is laid out and drawn as on a screen of the default resolution
// whose limit is the one taken without a screen: rows made later show, text has its size.
TEST(PanelModes, WithoutAScreenAsOnAScreenOfTheSameLimit) {
    test::TemporaryFolder folder;
    const auto screens = (folder.path() / "no-screens.json").string();
    std::ofstream(screens) << R"({"screens": []})";
    const auto [none, noneSnapshot] = measure(folder, "QT_QPA_PLATFORM=offscreen:configfile=" + screens);
    const auto [screen, screenSnapshot] = measure(folder, screenSetting(folder, 1440, 800));
    ASSERT_EQ(screen.limit, 740);
    EXPECT_EQ(none.limit, screen.limit);
    EXPECT_EQ(none.statuses, screen.statuses);
    EXPECT_EQ(std::vector<int>({none.h5, none.h1, none.hx}), std::vector<int>({screen.h5, screen.h1, screen.hx}));
    EXPECT_EQ(noneSnapshot, screenSnapshot);
}

// Without any screen the modes still run, and the sizing check takes the limit of 740 points.
TEST(PanelModes, WithoutAScreen) {
    test::TemporaryFolder folder;
    const auto screens = (folder.path() / "no-screens.json").string();
    std::ofstream(screens) << R"({"screens": []})";
    const std::string noScreen = "QT_QPA_PLATFORM=offscreen:configfile=" + screens;

    const auto sizing = runMode(folder, "--check-sizing", noScreen);
    const SizingLines lines = parseSizing(sizing.out);
    ASSERT_EQ(lines.statuses.size(), 3u) << sizing.out << sizing.err;
    EXPECT_EQ(lines.limit, 740) << sizing.out;
    const bool failed = std::count(lines.statuses.begin(), lines.statuses.end(), "FAIL") > 0;
    EXPECT_EQ(sizing.status, failed ? 1 : 0) << sizing.out;

    const auto snapshot = runMode(folder, "--snapshot panel.png", noScreen);
    EXPECT_EQ(snapshot.status, 0) << snapshot.out << snapshot.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_match(snapshot.out, match, std::regex("Wrote panel\\.png \\(384\u00D7(\\d+) pt\\)\n")))
        << snapshot.out;
    const QImage image(QString::fromStdString((folder.path() / "panel.png").string()), "PNG");
    EXPECT_EQ(image.size(), QSize(768, 2 * std::stoi(match[1])));

    const auto card = runMode(folder, "--snapshot-fan-control card.png --state custom", noScreen);
    EXPECT_EQ(card.status, 0) << card.out << card.err;
    EXPECT_TRUE(std::regex_match(card.out, std::regex("Wrote card\\.png \\(384\u00D7\\d+ pt\\)\n"))) << card.out;
}

// The snapshot is written through a symbolic link and refused where no regular file stands.
TEST(PanelModes, SnapshotThroughALinkAndIntoASocket) {
    test::TemporaryFolder folder;
    std::filesystem::create_symlink("target.png", folder.path() / "link.png");
    const auto linked = runMode(folder, "--snapshot link.png");
    EXPECT_EQ(linked.status, 0) << linked.out;
    EXPECT_TRUE(std::filesystem::is_symlink(folder.path() / "link.png"));
    EXPECT_FALSE(QImage(QString::fromStdString((folder.path() / "target.png").string()), "PNG").isNull());

    const auto socket = folder.path() / "socket.png";
    ASSERT_TRUE(test::plantSocket(socket));
    const auto refused = runMode(folder, "--snapshot socket.png");
    EXPECT_EQ(refused.out, "Could not write snapshot: socket.png: not a regular file\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(std::filesystem::is_socket(socket));
}

// Another user's link planted in a sticky, world-writable folder is not followed for root:
// the kernel refuses it, the file it points at stays as it was, and the failure names the
// path.
TEST(PanelModes, SnapshotRefusesALinkAnotherUserPlantedInAStickyFolder) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the link must be refused to root";
    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int protectedSymlinks = 0;
    if (!(setting >> protectedSymlinks) || protectedSymlinks != 1)
        GTEST_SKIP() << "needs fs.protected_symlinks=1, the kernel's check this relies on";
    test::TemporaryFolder folder;
    std::filesystem::permissions(folder.path(), std::filesystem::perms(0755));
    const auto secret = folder.path() / "secret";
    std::ofstream(secret) << "root's own";
    std::filesystem::permissions(secret, std::filesystem::perms(0600));
    const auto shared = folder.path() / "shared";
    std::filesystem::create_directory(shared);
    std::filesystem::permissions(shared, std::filesystem::perms(01777));
    std::filesystem::create_symlink(secret, shared / "x.png");
    ASSERT_EQ(::lchown((shared / "x.png").c_str(), 65534, 65534), 0);

    const auto run = runMode(folder, "--snapshot shared/x.png");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Could not write snapshot: shared/x.png: Permission denied\n");
    std::ifstream in(secret);
    std::stringstream kept;
    kept << in.rdbuf();
    EXPECT_EQ(kept.str(), "root's own");
    EXPECT_TRUE(std::filesystem::is_symlink(shared / "x.png"));
}

}  // namespace
}  // namespace calvane

#endif
