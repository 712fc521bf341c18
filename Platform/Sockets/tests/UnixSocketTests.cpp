/*
 * Runs the connect and listen functions against real sockets in temporary folders and compares
 * exact errno values. The connect tests make their listeners with raw calls, so they do not lean
 * on listenUnixSocket; the last test then judges what listenUnixSocket made by connecting to it.
 * Nothing here accepts: the kernel completes a stream connect once it is queued, so one thread can
 * hold both ends.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "Platform/Sockets/UnixSocket.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

namespace calvane::sockets {
namespace {

using namespace std::chrono_literals;

// A socket of `type` bound at `path`, listening with `backlog` when it is a stream socket.
Fd bound(const std::string& path, int type, int backlog = 4) {
    Fd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The length is not checked here: the path must be shorter than sun_path, whose remaining
    // zeros end it.
    std::memcpy(address.sun_path, path.data(), path.size());
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Fd();
    // A datagram socket can be connected to as soon as it is bound; a stream socket refuses until
    // it listens.
    if (type == SOCK_STREAM && ::listen(fd.get(), backlog) != 0) return Fd();
    return fd;
}

TEST(UnixSocket, PathsThatNameNoSocketAreRefusedBeforeAnyConnect) {
    test::TemporaryFolder folder;
    const std::string file = (folder.path() / "file").string();
    ASSERT_TRUE(Fd(::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600)));
    const Fd listening = bound((folder.path() / "s").string(), SOCK_STREAM);
    ASSERT_TRUE(listening);
    // The part before the NUL names the live listener, so a path cut there would connect instead
    // of giving EINVAL.
    const std::string withNul = (folder.path() / "s").string() + std::string(1, '\0') + "x";
    // The long path is a slash and sizeof sun_path - 1 letters. With Linux's 108 bytes that is 108
    // characters, the shortest length refused, as no room is left for the ending NUL.
    const std::vector<std::pair<std::string, int>> cases = {
        {"", ENOENT},
        {"/" + std::string(sizeof(sockaddr_un::sun_path) - 1, 'x'), ENAMETOOLONG},
        {withNul, EINVAL},
        {(folder.path() / "missing").string(), ENOENT},
        {file, ECONNREFUSED},
    };
    for (const auto& [path, error] : cases) {
        const auto c = connectUnixSocket(path);
        EXPECT_FALSE(c.socket) << path;
        EXPECT_EQ(c.error, error) << path;
    }
}

TEST(UnixSocket, ConnectsByTypeAndTellsAMismatch) {
    test::TemporaryFolder folder;
    const std::string stream = (folder.path() / "stream").string();
    const std::string datagram = (folder.path() / "datagram").string();
    const Fd a = bound(stream, SOCK_STREAM), b = bound(datagram, SOCK_DGRAM);
    ASSERT_TRUE(a && b);
    for (const auto& [path, type] : {std::pair{stream, SOCK_STREAM}, std::pair{datagram, SOCK_DGRAM}}) {
        const auto c = connectUnixSocket(path, {type, std::chrono::steady_clock::now() + 10s});
        ASSERT_TRUE(c.socket) << path << ": " << std::strerror(c.error);
        EXPECT_EQ(::fcntl(c.socket.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        // The deadline was the connect's alone.
        timeval left{1, 0};
        // left starts at one second, so the zeros checked below must come from the kernel; zero
        // means no send timeout.
        socklen_t size = sizeof left;
        ASSERT_EQ(::getsockopt(c.socket.get(), SOL_SOCKET, SO_SNDTIMEO, &left, &size), 0);
        EXPECT_EQ(left.tv_sec, 0);
        EXPECT_EQ(left.tv_usec, 0);
    }
    // The path is live but bound as a stream socket, so the kernel reports the wrong type rather
    // than a missing listener.
    EXPECT_EQ(connectUnixSocket(stream, {SOCK_DGRAM}).error, EPROTOTYPE);
}

TEST(UnixSocket, AFullListenerHoldsTheCallerOnlyUntilItsDeadline) {
    test::TemporaryFolder folder;
    const std::string path = (folder.path() / "full").string();
    // Even a backlog of 0 can let a connection queue, so the loop below fills the queue by trying
    // until it is refused.
    const Fd listening = bound(path, SOCK_STREAM, 0);
    ASSERT_TRUE(listening);
    // Fill the queue of a listener that never accepts.
    std::vector<Fd> queued;
    for (;;) {
        // Non-blocking, so a full queue shows as EAGAIN at once instead of hanging the test.
        Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (::connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
        queued.push_back(std::move(s));
        // Ends the test with a failure if the queue never reports itself full.
        ASSERT_LT(queued.size(), 100u);
    }
    // A second, so that a caller held up before its first attempt still makes it.
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    // This connect blocks under a send timeout, and the kernel reports its expiry as EAGAIN;
    // ETIMEDOUT is kept for a deadline gone before the attempt.
    const auto c = connectUnixSocket(path, {SOCK_STREAM, deadline});
    EXPECT_FALSE(c.socket);
    EXPECT_EQ(c.error, EAGAIN);
    // A deadline already gone makes no attempt at all.
    EXPECT_EQ(connectUnixSocket(path, {SOCK_STREAM, std::chrono::steady_clock::now()}).error, ETIMEDOUT);
    // A listener that takes no one before the deadline is still there.
    EXPECT_TRUE(someoneListens(path, std::chrono::steady_clock::now() + 1s));
}

TEST(UnixSocket, ListensWithItsModeAndLeavesWhatIsThereAlone) {
    test::TemporaryFolder folder;
    const std::string path = (folder.path() / "s").string();
    // Under this umask a plain bind would give 0700, so the mode check below shows that the option
    // took effect: ~0666 & 0777 is 0111, and 0777 without 0111 is 0666.
    const mode_t previous = ::umask(077);
    const auto listening = listenUnixSocket(path, {0666});
    // The umask can be read only by setting it: this call restores the old one and returns what
    // listenUnixSocket left. It comes before the assertion, so a failed listen does not leave 077
    // in force for later tests.
    EXPECT_EQ(::umask(previous), 077u) << "the umask is as it was";
    ASSERT_TRUE(listening.socket) << std::strerror(listening.error);
    EXPECT_EQ(::fcntl(listening.socket.get(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
    EXPECT_EQ(::fcntl(listening.socket.get(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_TRUE(someoneListens(path, std::chrono::steady_clock::now() + 10s));
    EXPECT_FALSE(someoneListens((folder.path() / "missing").string(), std::chrono::steady_clock::now() + 10s));

    // Whatever is at the path stays; a path that cannot be an address makes nothing.
    const std::vector<std::pair<std::string, int>> cases = {
        {path, EADDRINUSE},
        {"", ENOENT},
        {"/" + std::string(sizeof(sockaddr_un::sun_path) - 1, 'x'), ENAMETOOLONG},
        {(folder.path() / "t").string() + std::string(1, '\0') + "x", EINVAL},
    };
    for (const auto& [refused, error] : cases) {
        const auto second = listenUnixSocket(refused);
        EXPECT_FALSE(second.socket) << refused;
        EXPECT_EQ(second.error, error) << refused;
    }
    // The first listener must still answer after the EADDRINUSE attempt; unlinking the path before
    // binding would have cut it off.
    EXPECT_TRUE(someoneListens(path, std::chrono::steady_clock::now() + 10s));
    // A path cut at its NUL would have left a socket file named t.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "t"));
}

}  // namespace
}  // namespace calvane::sockets
