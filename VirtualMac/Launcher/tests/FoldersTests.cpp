// The launcher's folders and sockets: every folder above its own is checked like a daemon's,
// and sockets are made with their final mode.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"
#include "Platform/Sockets/UnixSocket.hpp"
#include "Platform/ServiceManagement/LauncherProtocol.hpp"
#include "Platform/Testing/FullQueue.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"
#include "VirtualMac/Launcher/Folders.hpp"
#include "VirtualMac/Launcher/Launcher.hpp"
#include "VirtualMac/Launcher/Sockets.hpp"

namespace calvane::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

// A folder the launcher makes has the mode it asks for, whatever the umask takes away.
TEST(LauncherFolders, NewFoldersGetTheirModeUnderAnyUmask) {
    if (::geteuid() != 0) GTEST_SKIP() << "the launcher's folders must be root's, so only root can make them";
    test::TemporaryFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(077), mode_t(0777)}) {
        for (const mode_t mode : {mode_t(0700), mode_t(0755)}) {
            const fs::path made = folder.path() / ("umask" + std::to_string(mask) + "-" + std::to_string(mode)) / "own";
            const mode_t previous = ::umask(mask);
            const auto problem = prepareFolder(made.string(), mode);
            ::umask(previous);
            EXPECT_FALSE(problem) << "umask " << mask << ": " << *problem;
            struct stat st {};
            ASSERT_EQ(::lstat(made.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, mode) << "umask " << mask;
            ASSERT_EQ(::lstat(made.parent_path().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0755u) << "the missing parent, umask " << mask;
        }
    }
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

// A Unix socket's path holds at most 107 bytes and its terminating zero: one of exactly
// 108 bytes is refused, not cut or copied past the address.
TEST(LauncherSockets, RefuseAPathThatLeavesNoRoomForItsEnd) {
    test::TemporaryFolder folder;
    auto pathOf = [&](std::size_t length) {
        std::string path = folder.path().string() + "/";
        path += std::string(length - path.size(), 's');
        return path;
    };
    const auto longest = listenAt(pathOf(107), 0666);
    EXPECT_TRUE(std::holds_alternative<Fd>(longest)) << std::get<std::string>(longest);
    EXPECT_TRUE(sockets::someoneListens(pathOf(107), std::chrono::steady_clock::now() + 10s));
    const auto tooLong = listenAt(pathOf(108), 0666);
    ASSERT_TRUE(std::holds_alternative<std::string>(tooLong));
    EXPECT_EQ(std::get<std::string>(tooLong), "The socket path is too long: " + pathOf(108));
    EXPECT_FALSE(fs::exists(pathOf(108)));
    EXPECT_FALSE(sockets::someoneListens(pathOf(108), std::chrono::steady_clock::now() + 10s));
}

// A launcher so busy that its queue is full still serves the folder: one starting beside it
// neither waits for a place in that queue nor takes the socket over.
TEST(LauncherSockets, ABusyLauncherIsNeitherWaitedForNorReplaced) {
    if (::geteuid() != 0) GTEST_SKIP() << "the launcher runs as root only";
    test::TemporaryFolder folder;
    ::chmod(folder.path().c_str(), 0755);
    LauncherOptions options;
    options.stateDirectory = (folder.path() / "state").string();
    options.runtimeDirectory = (folder.path() / "run").string();
    ASSERT_FALSE(prepareFolder(options.runtimeDirectory, 0755));
    const std::string control = controlSocketPath(options.runtimeDirectory);
    const Fd busy = sockets::listenUnixSocket(control, {std::nullopt, 0}).socket;
    ASSERT_TRUE(busy);
    const auto queued = test::fillQueue(control);
    ASSERT_FALSE(queued.empty());

    auto started = std::async(std::launch::async, [&] { return Launcher(options).start(); });
    const bool answered = started.wait_for(30s) == std::future_status::ready;
    // Otherwise the start waits in connect: a place in the queue lets it go on.
    if (!answered) Fd(::accept4(busy.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const auto refused = started.get();
    EXPECT_TRUE(answered) << "the start waited for the busy launcher";
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "Another launcher already serves " + options.runtimeDirectory + ".");
    struct stat st {};
    ASSERT_EQ(::lstat(control.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

}  // namespace
}  // namespace calvane::launcher
