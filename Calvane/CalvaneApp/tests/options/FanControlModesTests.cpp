// Runs the built application's fan-control modes and the sleep/wake check where they need
// no launcher and no daemon: the snapshot on the offscreen platform, the check, set-up and
// removal outside a bundle or without a launcher, and the entry's choice among options.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <QImage>

#include "Calvane/CalvaneApp/tests/options/AppRun.hpp"
#include "Calvane/CalvaneApp/tests/options/ImageLightness.hpp"
#include "Calvane/DeveloperModes/TextRecognition/TextRecognizer.hpp"
#include "Platform/Testing/PlantedFIFO.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/testing/VirtualMacProcess.hpp"

#if defined(CALVANE_APP_PROGRAM)

namespace calvane {
namespace {

namespace fs = std::filesystem;

// Runs `program` in `folder` with `arguments` (shell words), with no SMC and no launcher.
test::AppRun runIn(const test::TemporaryFolder& folder, const std::string& program, const std::string& arguments) {
    return test::runCommand("cd '" + folder.path().string() + "' && env -u QT_QPA_PLATFORM CALVANE_SMC_SOCKET='" +
                            (folder.path() / "no-smc.sock").string() + "' CALVANE_LAUNCHER_DIR='" +
                            (folder.path() / "no-launcher").string() + "' '" + program + "' " + arguments +
                            " 2>/dev/null");
}

test::AppRun runApp(const test::TemporaryFolder& folder, const std::string& arguments) {
    return runIn(folder, CALVANE_APP_PROGRAM, arguments);
}

struct SnapshotRun {
    test::AppRun run;
    QImage image;
};

SnapshotRun snapshot(const test::TemporaryFolder& folder, const std::string& name, const std::string& options) {
    SnapshotRun s{runApp(folder, "--snapshot-fan-control " + name + " " + options), {}};
    s.image = QImage(QString::fromStdString((folder.path() / name).string()), "PNG");
    return s;
}

TEST(FanControlSnapshotMode, StatesAreDrawnAtThePanelsSizeAndTheSettingsAt500By400) {
    test::TemporaryFolder folder;
    const auto custom = snapshot(folder, "custom.png", "--state custom");
    EXPECT_EQ(custom.run.status, 0);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(custom.run.out, match, std::regex("Wrote custom\\.png \\(384\u00D7(\\d+) pt\\)\n")))
        << custom.run.out;
    EXPECT_EQ(custom.image.width(), 384);  // the offscreen screen's pixel ratio is 1
    EXPECT_EQ(custom.image.height(), std::stoi(match[1]));
    const auto read = recognizeText(custom.image, false);
    EXPECT_TRUE(containsPhrase(read, "2400 RPM")) << sawText(read);
    EXPECT_TRUE(containsPhrase(read, "2650 RPM")) << sawText(read);

    const auto settings = snapshot(folder, "settings.png", "--state settings");
    EXPECT_EQ(settings.run.status, 0);
    EXPECT_EQ(settings.run.out, "Wrote settings.png (500\u00D7400 pt)\n");
    EXPECT_EQ(settings.image.size(), QSize(500, 400));

    const auto reverted = snapshot(folder, "reverted.png", "--state reverted");
    EXPECT_EQ(reverted.run.status, 0);
    const auto revertedRead = recognizeText(reverted.image, false);
    EXPECT_TRUE(containsPhrase(revertedRead, "the chip reached 96")) << sawText(revertedRead);

    const auto light = snapshot(folder, "light.png", "");
    const auto dark = snapshot(folder, "dark.png", "--dark");
    EXPECT_EQ(light.run.status, 0);
    EXPECT_EQ(dark.run.status, 0);
    EXPECT_LT(test::meanLightness(dark.image) + 60, test::meanLightness(light.image));
}

TEST(FanControlSnapshotMode, AFileThatCannotBeWrittenPrintsNothingAndFails) {
    test::TemporaryFolder folder;
    const auto run = runApp(folder, "--snapshot-fan-control missing/card.png");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(folder.path() / "missing"));
}

// What stands at the path decides: a FIFO is refused and stays, a link is written through.
TEST(FanControlSnapshotMode, AFIFOIsRefusedAndALinkWrittenThrough) {
    test::TemporaryFolder folder;
    ASSERT_TRUE(test::plantFIFO(folder.path() / "fifo.png"));
    const auto fifo = runApp(folder, "--snapshot-fan-control fifo.png");
    EXPECT_EQ(fifo.out, "Could not write snapshot: fifo.png: not a regular file\n");
    EXPECT_EQ(fifo.status, 1);
    EXPECT_EQ(fs::status(folder.path() / "fifo.png").type(), fs::file_type::fifo);

    fs::create_symlink("target.png", folder.path() / "link.png");
    const auto linked = snapshot(folder, "link.png", "");
    EXPECT_EQ(linked.run.status, 0) << linked.run.out;
    EXPECT_TRUE(fs::is_symlink(folder.path() / "link.png"));
    EXPECT_FALSE(linked.image.isNull());
}

// A copy of the program outside any bundle.
std::string programOutsideABundle(const test::TemporaryFolder& folder) {
    const auto copy = folder.path() / "loose" / "Calvane";
    fs::create_directories(copy.parent_path());
    fs::copy_file(CALVANE_APP_PROGRAM, copy);
    return copy.string();
}

TEST(FanControlModes, OutsideABundle) {
    test::TemporaryFolder folder;
    const auto program = programOutsideABundle(folder);
    const auto check = runIn(folder, program, "--check-fan-control");
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "App: " + (folder.path() / "loose").string() +
                             "\nHelper plist: missing (run from build/Calvane.app)\n"
                             "SMC fan modes (read by this process): no fan keys\n");

    const auto setup = runIn(folder, program, "--fan-control-setup");
    EXPECT_EQ(setup.status, 1);
    EXPECT_EQ(setup.out, "Run this from the app bundle (build/Calvane.app/Contents/MacOS/Calvane).\n");

    const auto remove = runIn(folder, program, "--fan-control-remove");
    EXPECT_EQ(remove.status, 1);
    EXPECT_EQ(remove.out, "");
}

// This host without the virtual Mac counts as an Intel Mac where it is an x86 machine, and
// there fan control is unavailable: only the check is run here.
TEST(FanControlModes, TheCheckInTheBundleWithoutALauncher) {
    test::TemporaryFolder folder;
    const auto check = runApp(folder, "--check-fan-control --fan-control-remove");  // the check wins
    EXPECT_EQ(check.status, 0);
    EXPECT_EQ(check.out, "App: " + fs::path(CALVANE_APP_BUNDLE).lexically_normal().string() +
                             "\nHelper plist: present\nRegistration: not found\n"
                             "SMC fan modes (read by this process): no fan keys\n");
}

#if defined(CALVANE_VIRTUAL_MAC_PROGRAM)
// The SMC's fan modes as this process reads them, and the sleep/wake check on the virtual
// Mac's test profile (about 24 s).
TEST(FanControlModes, TheSMCsFanModesTheRemovalAndTheSleepWakeCheckOnTheVirtualMac) {
    calvane::testing::VirtualMacProcess mac(CALVANE_VIRTUAL_MAC_PROGRAM, "test");
    ASSERT_GT(mac.pid, 0);
    const auto app = [&](const std::string& option) {
        return test::runCommand("CALVANE_LAUNCHER_DIR='" + mac.directory + "/no-launcher' CALVANE_SMC_SOCKET='" +
                                mac.socket + "' '" CALVANE_APP_PROGRAM "' " + option + " 2>/dev/null");
    };
    const auto check = app("--check-fan-control");
    EXPECT_EQ(check.status, 0);
    EXPECT_TRUE(std::regex_search(check.out, std::regex("\\nSMC fan modes \\(read by this process\\): "
                                                        "F0Md=[03] target \\d+ actual \\d+ rpm; F1Md=")))
        << check.out;

    // Without a launcher the removal cannot unregister anything, and says so.
    const auto remove = app("--fan-control-remove");
    EXPECT_EQ(remove.status, 1);
    EXPECT_TRUE(remove.out.starts_with("Registration: not found\nCouldn't remove the fan helper: ")) << remove.out;
    EXPECT_TRUE(std::regex_search(remove.out, std::regex("\\nSMC fan modes: F0Md=[03] target"))) << remove.out;

    const auto run = app("--check-sleep-wake");
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_TRUE(std::regex_match(run.out, std::regex("PASS samples while awake \\(\\d+ in 5 s\\)\n"
                                                     "PASS no samples while asleep \\(0 in 6 s\\)\n"
                                                     "PASS sampling resumes on wake \\(\\d+ in 5 s\\)\n"
                                                     "PASS repeated sleep/wake leaves one timer \\([2-5] samples in 6.5 s\\)\n"
                                                     "Sleep/wake check passed.\n")))
        << run.out;
    mac.stop();
}
#endif

TEST(FanControlModes, ASnapshotOptionWithoutAPathIsNoMode) {
    test::TemporaryFolder folder;
    const auto run = runApp(folder, "--smc-keys --snapshot-fan-control");
    EXPECT_EQ(run.out, "# Couldn't open the SMC.\n");
    EXPECT_EQ(run.status, 1);
}

}  // namespace
}  // namespace calvane

#endif
