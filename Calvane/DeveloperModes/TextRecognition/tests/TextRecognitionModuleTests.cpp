#include "Calvane/DeveloperModes/TextRecognition/TextRecognitionModule.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Platform/Testing/TemporaryFolder.hpp"

namespace calvane {
namespace {

TEST(TextRecognitionModule, LivesInThePlugInsOfTheProgramsBundle) {
    const test::TemporaryFolder folder;
    const auto macOS = folder.path() / "Calvane.app" / "Contents" / "MacOS";
    std::filesystem::create_directories(macOS);
    EXPECT_EQ(bundledTextRecognitionModule((macOS / "Calvane").string()),
              (folder.path() / "Calvane.app/Contents/PlugIns/libCalvaneTextRecognition.so").string());
    EXPECT_EQ(bundledTextRecognitionModule((folder.path() / "Calvane").string()), std::nullopt);
    EXPECT_EQ(bundledTextRecognitionModule("Calvane.app/Contents/MacOS/Calvane"), std::nullopt);
}

// Only an absolute path is opened (a bare name would be searched for along the library path),
// and only a module with the entry point counts.
TEST(TextRecognitionModule, OpensOnlyAnAbsolutePathWithTheEntryPoint) {
    Dl_info libc{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(&::getpid), &libc), 0);
    const std::string library = libc.dli_fname;
    const struct {
        std::string path, problem;
    } cases[] = {
        {"libCalvaneTextRecognition.so", "\"libCalvaneTextRecognition.so\" is not an absolute path"},
        {"/nonexistent/libCalvaneTextRecognition.so",
         "/nonexistent/libCalvaneTextRecognition.so: cannot open shared object file: No such file or directory"},
        {library, library + " lacks CalvaneRecognizeGreyImage"},
    };
    for (const auto& c : cases) {
        const auto module = openTextRecognitionModule(c.path);
        EXPECT_EQ(module.recognize, nullptr) << c.path;
        EXPECT_EQ(module.problem, c.problem);
    }
    // The test program opens the module the build made.
    EXPECT_NE(textRecognitionModule().recognize, nullptr) << textRecognitionModule().problem;
}

}  // namespace
}  // namespace calvane
