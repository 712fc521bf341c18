/*
 * Checks how a process's memory, open files and CPU time are read, first from a made-up proc tree
 * whose root is passed in, then from the running process through the default root. A figure that
 * cannot be read comes back absent, not as zero or a partial sum.
 */
#include "Calvane/DeveloperModes/ResourceUse.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Platform/Testing/TemporaryFolder.hpp"

namespace calvane {
namespace {

void write(const std::filesystem::path& path, const std::string& text) {
    // An ofstream creates no folders, so the parents must exist first. It empties an existing
    // file, so each write replaces the previous status.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(ResourceUse, FootprintIsAnonymousResidentPlusSwappedMemory) {
    test::TemporaryFolder proc;
    const auto root = proc.path().string();
    EXPECT_FALSE(physFootprintMB(root));  // no status file

    write(proc.path() / "self/status", "Name:\tCalvane\nRssAnon:\t   10240 kB\nRssFile:\t 99999 kB\nVmSwap:\t    2048 kB\n");
    // (10240 + 2048) kB / 1024 = 12.0 MB; RssFile is left out.
    EXPECT_EQ(physFootprintMB(root), 12.0);

    write(proc.path() / "self/status", "Name:\tCalvane\nRssAnon:\t   10240 kB\n");
    EXPECT_FALSE(physFootprintMB(root));  // never the part that could be read
    write(proc.path() / "self/status", "RssAnon:\tlots kB\nVmSwap:\t0 kB\n");
    EXPECT_FALSE(physFootprintMB(root));
}

TEST(ResourceUse, OpenFilesAreTheEntriesOfTheDescriptorFolder) {
    test::TemporaryFolder proc;
    const auto root = proc.path().string();
    EXPECT_FALSE(openFileCount(root));  // cannot be listed: absent, not 0 or -1
    std::filesystem::create_directories(proc.path() / "self/fd");
    EXPECT_EQ(openFileCount(root), 0);
    for (const char* fd : {"0", "1", "2", "7"}) write(proc.path() / "self/fd" / fd, "");
    EXPECT_EQ(openFileCount(root), 4);
}

TEST(ResourceUse, OwnProcessFiguresAreReadable) {
    const auto footprint = physFootprintMB();
    ASSERT_TRUE(footprint);
    EXPECT_GT(*footprint, 0);
    const auto files = openFileCount();
    ASSERT_TRUE(files);
    EXPECT_GE(*files, 3);
    const CPUTimes before = cpuTimes();
    // volatile keeps the loop from being optimised away, so CPU time really passes between the two
    // readings.
    volatile double sink = 0;
    for (int i = 0; i < 20'000'000; ++i) sink = sink + i;
    EXPECT_GT(cpuTimes().own, before.own);
    EXPECT_GE(before.children, 0);
}

}  // namespace
}  // namespace calvane
