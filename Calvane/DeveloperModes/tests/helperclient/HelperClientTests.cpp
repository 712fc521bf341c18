// The status query over real in-process connections; this program is signed as the daemon,
// so it meets the requirement the query sets.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "Calvane/DeveloperModes/HelperClient.hpp"
#include "Calvane/FanControl/testing/HelperServer.hpp"

using namespace calvane;

// OpenSSL keeps per-thread state for each connection thread that checks a signature; a
// thread still ending when the process exits leaves it behind now and then.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(HelperClient, AnswersWithTheDaemonsStatus) {
    test::HelperServer server;
    const auto reply = HelperClient::status(xpc::Connection::toEndpoint(server.listener->endpoint()), 5);
    ASSERT_TRUE(reply.status) << (reply.error ? reply.error->domain + " " + std::to_string(reply.error->code) : "");
    EXPECT_EQ(*reply.status, server.helper->status);
    EXPECT_FALSE(reply.error);
}

// An in-process daemon stand-in whose exported object is `Helper`.
template <class Helper>
using StandIn = test::InProcessDaemon<Helper>;

// Keeps every reply without ever calling it: a daemon that hangs.
struct Hanging : CalvaneFanControlHelper {
    std::mutex mutex;
    std::vector<Reply> kept;
    void keep(Reply reply) {
        std::lock_guard guard(mutex);
        kept.push_back(std::move(reply));
    }
    void statusWithReply(Reply reply) override { keep(std::move(reply)); }
    void apply(FanControlWire::Bytes, Reply reply) override { keep(std::move(reply)); }
    void heartbeat(uint64_t, Reply reply) override { keep(std::move(reply)); }
};

TEST(HelperClient, AHangingDaemonEndsTheQueryAtItsLimit) {
    StandIn<Hanging> daemon;
    const auto start = std::chrono::steady_clock::now();
    const auto reply = HelperClient::status(daemon.connect(), 0.3);
    const double took = secondsSince(start);
    EXPECT_FALSE(reply.status);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->domain, xpc::posixErrorDomain);
    EXPECT_EQ(reply.error->code, ETIMEDOUT);
    EXPECT_GE(took, 0.29);
    EXPECT_LT(took, 3);
}

// Answers every call with bytes that are not a status.
struct Garbling : CalvaneFanControlHelper {
    void statusWithReply(Reply reply) override { reply(FanControlWire::Bytes{'{', '}'}); }
    void apply(FanControlWire::Bytes, Reply reply) override { reply({}); }
    void heartbeat(uint64_t, Reply reply) override { reply({}); }
};

TEST(HelperClient, AReplyThatIsNotAStatusGivesNeitherStatusNorError) {
    StandIn<Garbling> daemon;
    const auto reply = HelperClient::status(daemon.connect(), 5);
    EXPECT_FALSE(reply.status);
    EXPECT_FALSE(reply.error);
}

TEST(HelperClient, NoServiceIsAnErrorWithADomainAndACode) {
    const auto reply = HelperClient::status(xpc::Connection::toEndpoint(xpc::Endpoint{}), 5);
    EXPECT_FALSE(reply.status);
    ASSERT_TRUE(reply.error);
    EXPECT_FALSE(reply.error->domain.empty());
}

}  // namespace

// A query that ran into its limit returns while its connection's thread is still ending, and
// the hanging stand-in's threads never end: like the check mode, this program ends with
// _Exit, so no static object is torn down under a running thread. Leaks are still checked.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
#if defined(__SANITIZE_ADDRESS__)
    if (__lsan_do_recoverable_leak_check() != 0 && status == 0) {
        std::fflush(nullptr);
        std::_Exit(1);
    }
#endif
    std::fflush(nullptr);
    std::_Exit(status);
}
