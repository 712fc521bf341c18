#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"
#include "Platform/IOKit/SMCPresence.hpp"
#include "Platform/IOKit/testing/FakeSMCServer.hpp"

using namespace calvane;

namespace {

// Whether thread `tid` of this process is waiting inside connect(2).
bool waitingInConnect(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_connect;
}

// Non-blocking connections to `path` until its listener's queue is full.
std::vector<Fd> fillQueue(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    std::vector<Fd> held;
    for (int i = 0; i < 4096; ++i) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) break;
        held.push_back(std::move(fd));
    }
    return held;
}

}  // namespace

// One thread's question waits in connect while a listener's queue is full; another thread's
// question about another socket is answered meanwhile, not after it.
TEST(SMCPresence, AConnectThatWaitsHoldsUpNoOtherThread) {
    char pattern[] = "/tmp/calvane-presence-XXXXXX";
    const std::string folder = ::mkdtemp(pattern);
    const std::string fullPath = folder + "/full.sock", openPath = folder + "/open.sock";
    const Fd full(test::listenForTests(fullPath)), open(test::listenForTests(openPath));
    ASSERT_TRUE(full && open);
    const auto queued = fillQueue(fullPath);
    ASSERT_FALSE(queued.empty());

    std::atomic<pid_t> waiterTid{0};
    std::atomic<bool> waiterDone{false}, waiterAnswer{false};
    std::thread waiter([&] {
        waiterTid = static_cast<pid_t>(::syscall(SYS_gettid));
        waiterAnswer = smcListening(fullPath);
        waiterDone = true;
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!waiterDone && !(waiterTid && waitingInConnect(waiterTid)) && std::chrono::steady_clock::now() < limit)
        std::this_thread::yield();
    ASSERT_FALSE(waiterDone) << "the connect did not wait";

    EXPECT_TRUE(smcListening(openPath));
    EXPECT_FALSE(waiterDone) << "the question waited for the other thread's connect";

    // A place in the queue: the waiting connect goes through.
    Fd accepted(::accept4(full.get(), nullptr, nullptr, SOCK_CLOEXEC));
    waiter.join();
    EXPECT_TRUE(waiterAnswer);
    std::filesystem::remove_all(folder);
}
