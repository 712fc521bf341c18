/*
 * Exercises the file primitives on a real temporary folder: bounded reads, atomic replacement,
 * folder creation, the naming of set-aside files and moves that refuse to overwrite. The fixture
 * gives each of its tests a folder of its own, so a listing shows exactly what a call left behind.
 * Files are planted with a plain stream and read back through readFile, so the write and move
 * tests also lean on the behaviour the read tests establish.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <cstdlib>


#include "Platform/Files/Files.hpp"
#include "Platform/Testing/PlantedFIFO.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

using namespace calvane::files;
namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    static void writePlain(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    // Sorted because directory_iterator promises no order. Comparing the whole list catches a
    // leftover temporary file whatever its name is.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    calvane::test::TemporaryFolder temporary;
    // Initialised from temporary, which must stay declared above it, since members are initialised
    // in declaration order.
    const fs::path& folder = temporary.path();
};

TEST_F(FilesTest, ReadTellsMissingApartFromOtherFailures) {
    EXPECT_TRUE(std::holds_alternative<NoSuchFile>(readFile(folder / "absent.json")));
    // A missing parent folder counts as a missing file, not as a failure.
    EXPECT_TRUE(std::holds_alternative<NoSuchFile>(readFile(folder / "no-folder" / "absent.json")));

    fs::create_directory(folder / "folder.json");
    const auto result = readFile(folder / "folder.json");
    ASSERT_TRUE(std::holds_alternative<FileError>(result));
    EXPECT_NE(std::get<FileError>(result).message.find("folder.json"), std::string::npos);

    writePlain(folder / "empty.json", "");
    EXPECT_EQ(std::get<std::string>(readFile(folder / "empty.json")), "");
}

TEST_F(FilesTest, ReadRefusesWhatAnotherPartyCouldPlantWithoutBlocking) {
    // A FIFO without a writer would block a plain open for ever; a device never ends.
    const fs::path fifo = folder / "fifo.json";
    ASSERT_TRUE(calvane::test::plantFIFO(fifo));
    for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
        ReadResult result;
        EXPECT_TRUE(calvane::test::returnsPromptlyBesideFIFO(fifo, [&] { result = readFile(path); })) << path;
        ASSERT_TRUE(std::holds_alternative<FileError>(result)) << path;
        EXPECT_NE(std::get<FileError>(result).message.find(path.string()), std::string::npos);
    }
    // A file over the limit is refused whole, never cut.
    writePlain(folder / "big.json", std::string(100, 'x'));
    // The limit is inclusive: 100 bytes pass with a limit of 100 and are refused with 99.
    EXPECT_EQ(std::get<std::string>(readFile(folder / "big.json", 100)), std::string(100, 'x'));
    EXPECT_TRUE(std::holds_alternative<FileError>(readFile(folder / "big.json", 99)));
}

TEST_F(FilesTest, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
    const fs::path path = folder / "SpinUps.json";
    writePlain(path, "old contents that are longer than the new ones");
    // Long over short, then short over long: had the second write kept the old length, the 2 bytes
    // of "[]" would be followed by a tail of x.
    std::string big(100000, 'x');
    ASSERT_EQ(writeAtomically(path, big), std::nullopt);
    EXPECT_EQ(std::get<std::string>(readFile(path)), big);
    ASSERT_EQ(writeAtomically(path, "[]"), std::nullopt);
    EXPECT_EQ(std::get<std::string>(readFile(path)), "[]");
    EXPECT_EQ(names(), std::vector<std::string>{"SpinUps.json"});
    // Called without options, the write leaves mode 0600.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(FilesTest, AtomicWriteTakesAModeAndNeverWritesThroughAPlantedLink) {
    writePlain(folder / "target", "untouched");
    fs::create_symlink(folder / "target", folder / "energy");
    ASSERT_EQ(writeAtomically(folder / "energy", "{}", WriteOptions{.mode = 0644, .durable = false}), std::nullopt);
    // The link itself gives way to a regular file, and what it pointed to keeps its text.
    EXPECT_FALSE(fs::is_symlink(folder / "energy"));
    EXPECT_EQ(std::get<std::string>(readFile(folder / "energy")), "{}");
    EXPECT_EQ(std::get<std::string>(readFile(folder / "target")), "untouched");
    EXPECT_EQ(fs::status(folder / "energy").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST_F(FilesTest, FailedAtomicWriteLeavesTheOldFileAndNoTemporaryFile) {
    EXPECT_TRUE(writeAtomically(folder / "missing-folder" / "a.json", "x").has_value());

    // A folder standing where the file should be cannot be replaced by a file.
    fs::create_directory(folder / "taken.json");
    const auto error = writeAtomically(folder / "taken.json", "x");
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->message.find("taken.json"), std::string::npos);
    // The failure comes with the folder still standing, and the listing shows that no temporary
    // file stayed beside it.
    EXPECT_EQ(names(), std::vector<std::string>{"taken.json"});
    EXPECT_TRUE(fs::is_directory(folder / "taken.json"));
}

TEST_F(FilesTest, CreatesNestedFoldersAndAcceptsExistingOnes) {
    EXPECT_EQ(createDirectories(folder / "a" / "b"), std::nullopt);
    // The second call finds both folders there and still succeeds, so callers need not check
    // first.
    EXPECT_EQ(createDirectories(folder / "a" / "b"), std::nullopt);
    writePlain(folder / "file", "");
    EXPECT_TRUE(createDirectories(folder / "file" / "sub").has_value());
}

TEST(QuarantinePath, ReplacesTheExtensionWithSecondsThenJSON) {
    // The seconds are cut, not rounded: 1700000000.9 gives 1700000000. Only the last extension is
    // replaced, so the other dots of a name survive, and a name without an extension simply gains
    // the suffix.
    EXPECT_EQ(quarantinePath("/x/Calvane/SpinUps.json", 1700000000.9), "/x/Calvane/SpinUps.unreadable-1700000000.json");
    EXPECT_EQ(quarantinePath("/x/app.calvane.Calvane.json", 12), "/x/app.calvane.Calvane.unreadable-12.json");
    EXPECT_EQ(quarantinePath("/x/noextension", 5), "/x/noextension.unreadable-5.json");
}

TEST_F(FilesTest, MoveAsideNeverOverwrites) {
    writePlain(folder / "a.json", "A");
    writePlain(folder / "b.json", "B");
    // A refused move must leave both sides as they were, so source and destination are each read
    // back.
    EXPECT_TRUE(moveWithoutReplacing(folder / "a.json", folder / "b.json").has_value());
    EXPECT_EQ(std::get<std::string>(readFile(folder / "a.json")), "A");
    EXPECT_EQ(std::get<std::string>(readFile(folder / "b.json")), "B");

    EXPECT_EQ(moveWithoutReplacing(folder / "a.json", folder / "c.json"), std::nullopt);
    EXPECT_TRUE(std::holds_alternative<NoSuchFile>(readFile(folder / "a.json")));
    EXPECT_EQ(std::get<std::string>(readFile(folder / "c.json")), "A");
    EXPECT_TRUE(moveWithoutReplacing(folder / "absent", folder / "d.json").has_value());
}

}  // namespace
