/*
 * Checks the lookup of applications and command lines against a made-up proc folder, so no real
 * process is involved. Each numbered folder stands for one process, and its exe link or cmdline
 * file supplies what the kernel would. The bundles those links point into are written to the same
 * temporary tree, holding just an Info.plist, since the executables themselves need not exist.
 */
#include <gtest/gtest.h>

#include "Platform/Files/tests/TempTree.hpp"
#include "Platform/Workspace/RunningApplication.hpp"
#include "Platform/Workspace/RunningCopies.hpp"

using namespace calvane;

namespace {

std::string plist(const std::string& body) { return "<plist version=\"1.0\"><dict>" + body + "</dict></plist>"; }

}  // namespace

TEST(RunningApplication, AProcessRunningABundlesExecutableIsAnApplication) {
    fixtures::TempTree tree;
    const std::string apps = tree.path("Applications");
    tree.write("Applications/Foo.app/Contents/Info.plist",
               plist("<key>CFBundleIdentifier</key><string>com.example.Foo</string>"
                     "<key>CFBundleName</key><string>Foo Name</string>"
                     "<key>CFBundleDisplayName</key><string>Foo Display</string>"));
    // With neither name key nor identifier, the name must come from the folder and the identifier
    // must stay empty.
    tree.write("Applications/Plain.app/Contents/Info.plist", plist(""));
    // A display name that is not a string must be passed over in favour of CFBundleName.
    tree.write("Applications/Named.app/Contents/Info.plist", plist("<key>CFBundleName</key><string>Named</string>"
                                                                   "<key>CFBundleDisplayName</key><integer>3</integer>"));
    tree.link("proc/10/exe", apps + "/Foo.app/Contents/MacOS/Foo");
    // Linux adds " (deleted)" to the link's target once the executable is unlinked, as when an
    // application is replaced while running; the path is expected back without it.
    tree.link("proc/11/exe", apps + "/Plain.app/Contents/MacOS/Plain (deleted)");
    tree.link("proc/12/exe", apps + "/Named.app/Contents/MacOS/Named");
    tree.link("proc/13/exe", apps + "/Foo.app/Contents/Helpers/tool");
    tree.link("proc/14/exe", "/usr/bin/true");
    tree.link("proc/15/exe", apps + "/Missing.app/Contents/MacOS/Missing");
    tree.mkdir("proc/16");
    const proc::ProcFS procfs(tree.path("proc"));

    const auto foo = RunningApplication::withProcessIdentifier(10, procfs);
    ASSERT_TRUE(foo);
    EXPECT_EQ(foo->processIdentifier, 10);
    EXPECT_EQ(foo->bundleURL, apps + "/Foo.app");
    EXPECT_EQ(foo->bundleIdentifier, "com.example.Foo");
    EXPECT_EQ(foo->localizedName, "Foo Display");

    const auto plain = RunningApplication::withProcessIdentifier(11, procfs);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->executableURL, apps + "/Plain.app/Contents/MacOS/Plain");
    EXPECT_EQ(plain->bundleIdentifier, std::nullopt);
    EXPECT_EQ(plain->localizedName, "Plain");
    EXPECT_EQ(RunningApplication::withProcessIdentifier(12, procfs)->localizedName, "Named");

    // In turn: an executable outside MacOS, one outside any bundle, a bundle that is not there, a
    // process without an exe link, and a pid with no folder at all.
    for (int32_t pid : {13, 14, 15, 16, 17}) EXPECT_FALSE(RunningApplication::withProcessIdentifier(pid, procfs)) << pid;
    EXPECT_FALSE(RunningApplication::forExecutable(1, "/x/.app/Contents/MacOS/y"));
    EXPECT_EQ(executablePath(14, procfs), "/usr/bin/true");
    EXPECT_EQ(executablePath(16, procfs), std::nullopt);
}

// A command line whose read fails (as for a process that ends meanwhile, or here a folder
// standing in its place) is no arguments, never an exception out of the reader.
TEST(RunningApplication, ACommandLineThatCannotBeReadIsNone) {
    fixtures::TempTree tree;
    // The length is given because the text contains NULs, at which a plain C string would stop: 27
    // characters, a NUL, 6 more and a final NUL make 35. That last NUL ends "--flag" and must not
    // produce a third, empty argument.
    tree.write("proc/20/cmdline", std::string("/opt/A.app/Contents/MacOS/A\0--flag\0", 35));
    tree.mkdir("proc/21/cmdline");
    const auto read = processArguments(20, tree.path("proc"));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, (std::vector<std::string>{"/opt/A.app/Contents/MacOS/A", "--flag"}));
    EXPECT_FALSE(processArguments(21, tree.path("proc")));
    EXPECT_FALSE(processArguments(22, tree.path("proc")));
}
