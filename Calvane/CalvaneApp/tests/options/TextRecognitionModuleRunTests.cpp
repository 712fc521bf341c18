// The application opens its text-recognition module on demand, from its own bundle only:
// starting the program loads none of it, and the check that reads panels back without the
// module says so and ends with status 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Calvane/CalvaneApp/testing/TrayHarness.hpp"
#include "Calvane/CalvaneApp/tests/options/AppRun.hpp"
#include "Calvane/DeveloperModes/TextRecognition/TextRecognitionModule.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

#if defined(CALVANE_APP_PROGRAM) && defined(CALVANE_APP_BUNDLE)

namespace calvane {
namespace {

namespace fs = std::filesystem;

TEST(TextRecognitionModuleRun, TheProgramLoadsNoRecognitionLibraryAtStart) {
    // The dynamic loader lists what the program loads before it runs, and stops there.
    const auto run = test::runCommand("LD_TRACE_LOADED_OBJECTS=1 '" CALVANE_APP_PROGRAM "'");
    ASSERT_EQ(run.status, 0);
    ASSERT_NE(run.out.find("libQt6Core"), std::string::npos) << run.out;
    for (const auto& library : test::textRecognitionLibraries)
        EXPECT_EQ(run.out.find(library), std::string::npos) << library << " is loaded at start:\n" << run.out;
    const auto module = bundledTextRecognitionModule(CALVANE_APP_PROGRAM);
    ASSERT_TRUE(module);
    EXPECT_TRUE(fs::is_regular_file(*module)) << *module;
}

// Neither a module in the current folder nor one on the library path stands in for the
// bundle's: without it the check fails at once with the reason on standard error.
TEST(TextRecognitionModuleRun, WithoutTheBundledModuleTheCheckSaysSoAndFails) {
    const test::TemporaryFolder folder;
    const fs::path program = test::copyAppBundle(CALVANE_APP_BUNDLE, folder.path(), "app.calvane.Calvane");
    const fs::path bundled = *bundledTextRecognitionModule(program.string());
    ASSERT_TRUE(fs::is_regular_file(bundled));
    // The same module where a search would find it, and a copy of the program outside any bundle.
    fs::copy_file(bundled, folder.path() / textRecognitionModuleName);
    fs::copy_file(program, folder.path() / "Calvane");
    fs::remove_all(bundled.parent_path());

    struct Case {
        fs::path program;
        std::string reason;
    };
    for (const auto& [from, reason] :
         {Case{program, bundled.string() + ": cannot open shared object file: No such file or directory\n"},
          Case{folder.path() / "Calvane", (folder.path() / "Calvane").string() + " does not run from an application bundle\n"}}) {
        const auto run = test::runCommandKeepingErrors(
            "cd '" + folder.path().string() + "' && env -u QT_QPA_PLATFORM LD_LIBRARY_PATH='" + folder.path().string() +
                "' '" + from.string() + "' --check-ui-refresh --iterations 1",
            (folder.path() / "stderr.txt").string());
        EXPECT_EQ(run.status, 1) << from;
        EXPECT_EQ(run.out, "") << from;
        EXPECT_EQ(run.err, "Text recognition is unavailable: " + reason) << from;
    }
}

}  // namespace
}  // namespace calvane

#endif
