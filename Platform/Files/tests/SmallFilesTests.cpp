/*
 * Checks that the bounded readers return a whole result or nothing, on files, links, a folder and
 * a FIFO planted in a fresh temporary tree for each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Platform/Files/SmallFiles.hpp"
#include "Platform/Files/tests/TempTree.hpp"

using namespace calvane;

TEST(SmallFiles, ReadsSmallRegularFilesOnly) {
    fixtures::TempTree tree;
    tree.write("a", "line one\nline two\n");
    // Each line is 8 characters and a line break, so the text is 9 + 9 = 18 bytes: exactly at the
    // limit here, one over it below.
    EXPECT_EQ(files::readSmallFile(tree.path("a"), 18), "line one\nline two\n");
    EXPECT_EQ(files::readSmallFile(tree.path("a"), 17), std::nullopt) << "a longer file is refused, not cut";
    EXPECT_EQ(files::readAttribute(tree.path("a")), "line one");
    EXPECT_EQ(files::readSmallFile(tree.path("missing"), 100), std::nullopt);
    EXPECT_EQ(files::readSmallFile(tree.root(), 100), std::nullopt) << "a folder";
    // A FIFO without a writer would block a plain read for ever.
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(files::readSmallFile(tree.path("fifo"), 100), std::nullopt);
}

TEST(SmallFiles, ReadsLinksWithoutCuttingThem) {
    fixtures::TempTree tree;
    tree.link("l", "/dev/dri/renderD128");
    EXPECT_EQ(files::readLink(tree.path("l")), "/dev/dri/renderD128");
    // The target has 19 bytes, so a limit of 10 refuses it.
    EXPECT_EQ(files::readLink(tree.path("l"), 10), std::nullopt);
    tree.write("f", "x");
    EXPECT_EQ(files::readLink(tree.path("f")), std::nullopt);
}
