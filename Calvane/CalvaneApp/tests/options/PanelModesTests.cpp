// Runs the built application's --snapshot and --check-sizing modes on the offscreen platform.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include <QImage>

#include "Calvane/CalvaneApp/tests/options/AppRun.hpp"
#include "Calvane/DeveloperModes/TextRecognition/TextRecognizer.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

#if defined(CALVANE_APP_PROGRAM)

namespace calvane {
namespace {

struct ModeRun {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs the application in `folder` with `arguments` (shell words), standard error kept apart.
ModeRun runMode(const test::TemporaryFolder& folder, const std::string& arguments, const std::string& environment = "") {
    const auto errors = (folder.path() / "stderr.txt").string();
    const auto command = test::runCommand("cd '" + folder.path().string() + "' && env -u QT_QPA_PLATFORM " +
                                               environment + " '" CALVANE_APP_PROGRAM "' " + arguments + " 2>'" +
                                               errors + "'");
    std::ostringstream err;
    err << std::ifstream(errors).rdbuf();
    return {command.out, err.str(), command.status};
}

double meanLightness(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) sum += qGray(image.pixel(x, y));
    return sum / ((image.height() + 1) / 2 * ((image.width() + 1) / 2));
}

TEST(PanelModes, SnapshotsAreWrittenAtTwiceTheirPointSize) {
    test::TemporaryFolder folder;
    std::map<std::string, double> lightness;
    for (const std::string options : {"", "--dark", "--intel --desktop", "--expand no.such.app"}) {
        const ModeRun run = runMode(folder, "--snapshot panel.png " + options);
        EXPECT_EQ(run.status, 0) << options << run.out;
        EXPECT_EQ(run.err, "") << options;
        std::smatch match;
        ASSERT_TRUE(std::regex_match(run.out, match, std::regex("Wrote panel\\.png \\((\\d+)\u00D7(\\d+) pt\\)\n")))
            << options << ": " << run.out;
        const QImage image(QString::fromStdString((folder.path() / "panel.png").string()), "PNG");
        EXPECT_EQ(image.width(), 2 * std::stoi(match[1]));
        EXPECT_EQ(image.height(), 2 * std::stoi(match[2]));
        EXPECT_EQ(std::stoi(match[1]), 384);
        const auto read = recognizeText(image, false);
        EXPECT_TRUE(read.counts()) << options << ": " << read.text;
        lightness[options] = meanLightness(image);
    }
    EXPECT_LT(lightness["--dark"] + 60, lightness[""]);
}

TEST(PanelModes, SnapshotIntoAMissingFolderSaysWhy) {
    test::TemporaryFolder folder;
    const ModeRun run = runMode(folder, "--snapshot missing/panel.png");
    EXPECT_EQ(run.out, "Could not write snapshot: No such file or directory\n");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
}

// The three lines and an exit status that says whether one of them failed.
void expectSizingReport(const ModeRun& run, const std::string& limit) {
    const std::regex report(
        "(PASS|FAIL|SKIP) popover height: \\d+ pt with 5 apps \u2192 \\d+ pt with 1 app"
        "( \\(this screen is too short to show it shrinking\\))?\n"
        "(PASS|FAIL|SKIP) popover height: \\d+ pt collapsed \u2192 \\d+ pt with a row expanded"
        "( \\(this screen is too short to show it growing\\))?\n"
        "(PASS|FAIL) the panel never gets taller than this screen allows \\(" +
        limit + " pt\\)\n");
    EXPECT_TRUE(std::regex_match(run.out, report)) << run.out;
    EXPECT_EQ(run.status, run.out.find("FAIL") == std::string::npos ? 0 : 1) << run.out;
    EXPECT_EQ(run.err, "");
}

TEST(PanelModes, SizingCheckOnTheBundledScreenAndOnAShortOne) {
    test::TemporaryFolder folder;
    expectSizingReport(runMode(folder, "--check-sizing"), "840");

    const auto screen = (folder.path() / "short-screen.json").string();
    std::ofstream(screen) << R"({"screens":[{"name":"short","x":0,"y":0,"width":800,"height":600,)"
                          << R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})";
    expectSizingReport(runMode(folder, "--check-sizing", "QT_QPA_PLATFORM=offscreen:configfile=" + screen), "540");
}

}  // namespace
}  // namespace calvane

#endif
