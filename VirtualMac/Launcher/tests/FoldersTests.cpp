// The launcher's folders and sockets: every folder above its own is checked like a daemon's,
// and sockets are made with their final mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/Launcher/Folders.hpp"
#include "VirtualMac/Launcher/Launcher.hpp"
#include "VirtualMac/Launcher/Sockets.hpp"

namespace calvane::launcher {
namespace {

namespace fs = std::filesystem;

TEST(LauncherFolders, EveryFolderAboveMustBeRootsAndWritableByNobodyElse) {
    if (::geteuid() != 0) GTEST_SKIP() << "folders owned by another user are made as root";
    test::TemporaryFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    const fs::path parent = folder.path() / "parent";
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* problem;  // empty: accepted
    };
    const Case cases[] = {
        {"root's", [] {}, ""},
        {"root's and sticky, writable by all", [&] { ::chmod(parent.c_str(), 01777); }, ""},
        {"owned by a user", [&] { ASSERT_EQ(::chown(parent.c_str(), 65534, 65534), 0); }, "owned by uid 65534"},
        {"writable by all", [&] { ::chmod(parent.c_str(), 0777); }, "writable by others"},
        {"writable by the group", [&] { ::chmod(parent.c_str(), 0775); }, "writable by others"},
        {"a symbolic link", [&] {
             fs::rename(parent, folder.path() / "elsewhere");
             fs::create_directory_symlink(folder.path() / "elsewhere", parent);
         }, "symbolic link"},
    };
    for (const auto& c : cases) {
        fs::remove_all(parent);
        fs::remove_all(folder.path() / "elsewhere");
        fs::create_directory(parent);
        ::chmod(parent.c_str(), 0755);
        c.arrange();
        const auto problem = prepareFolder((parent / "run" / "launcher").string(), 0755);
        if (*c.problem) {
            ASSERT_TRUE(problem) << c.name;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << c.name << ": " << *problem;
        } else {
            EXPECT_FALSE(problem) << c.name << ": " << *problem;
            struct stat st {};
            ASSERT_EQ(::lstat((parent / "run" / "launcher").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0755u) << c.name;
        }
    }

    // The launcher's own folder is writable by nobody else, not even with the sticky bit.
    fs::remove_all(parent);
    fs::create_directories(parent / "own");
    ::chmod((parent / "own").c_str(), 01777);
    EXPECT_TRUE(prepareFolder((parent / "own").string(), 0755));

    // The launcher refuses to start under such a folder.
    ::chmod(parent.c_str(), 0777);
    LauncherOptions options;
    options.stateDirectory = (folder.path() / "state").string();
    options.runtimeDirectory = (parent / "run").string();
    const auto refused = Launcher(options).start();
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find(parent.string() + " is writable by others"), std::string::npos) << *refused;
}

// bind makes the file with the umask's bits taken away; a chmod afterwards would change the
// mode by name while the socket is already reachable, and shows as an attribute change.
TEST(LauncherSockets, AreMadeWithTheirFinalMode) {
    test::TemporaryFolder folder;
    const Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch);
    ASSERT_GE(::inotify_add_watch(watch.get(), folder.path().c_str(), IN_ATTRIB | IN_CREATE), 0);
    const mode_t previous = ::umask(077);
    const auto socket = listenAt((folder.path() / "control").string(), 0666);
    EXPECT_EQ(::umask(previous), 077u) << "the umask is as it was";
    ASSERT_TRUE(std::holds_alternative<Fd>(socket)) << std::get<std::string>(socket);
    struct stat st {};
    ASSERT_EQ(::lstat((folder.path() / "control").c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0666u);

    alignas(inotify_event) char buffer[4096];
    const ssize_t n = ::read(watch.get(), buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    int created = 0;
    for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        created += (event->mask & IN_CREATE) ? 1 : 0;
        EXPECT_FALSE(event->mask & IN_ATTRIB) << "the socket's mode was changed after it was made";
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    EXPECT_EQ(created, 1);
}

}  // namespace
}  // namespace calvane::launcher
