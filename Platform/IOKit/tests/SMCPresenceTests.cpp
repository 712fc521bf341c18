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
#include <unistd.h>

#include "Platform/Files/Fd.hpp"
#include "Platform/IOKit/SMCPresence.hpp"
#include "Platform/IOKit/testing/FakeSMCServer.hpp"
#include "Platform/Testing/FullQueue.hpp"

using namespace calvane;

namespace {

// Whether thread `tid` of this process is waiting inside connect(2).
bool waitingInConnect(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    return (in >> number) && number == SYS_connect;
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
    const auto queued = test::fillQueue(fullPath);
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
