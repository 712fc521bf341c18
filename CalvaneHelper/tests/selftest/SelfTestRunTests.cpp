// Whole self-test runs inside this process: a run over untouched fans passes and leaves no
// thread behind, and a fault in one check fails that check alone. They measure time, so
// they run serially.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include <sys/prctl.h>

#include "CalvaneHelper/SelfTest.hpp"
#include "CalvaneHelper/tests/selftest/ExpectedLines.hpp"

using namespace calvane;

namespace {

std::size_t threadCount() {
    // A sanitizer starts a thread of its own with the process's first thread: start one first.
    std::thread([] {}).join();
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// Joined threads may linger in /proc for a moment while the kernel finishes with them.
std::size_t settledThreadCount(std::size_t expected) {
    for (int i = 0; i < 100 && threadCount() != expected; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return threadCount();
}

// A passing run's lines with the check at `line` failed and followed by what it saw.
std::vector<std::string> oneFailure(std::size_t line, const std::string& saw) {
    auto lines = test::passingRun;
    lines[line].replace(0, 4, "FAIL");
    lines.insert(lines.begin() + std::ptrdiff_t(line) + 1, "     saw: " + saw);
    lines.back() = "Self-test: 1 failed";
    return lines;
}

long timerSlack() { return ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); }

// Fans whose first hold of the clamped pair lands with fan 0 left at 100 RPM, below its
// minimum, and settles at the targets by the next request's status (a write that lands
// late): only the check that looks right after the hold can see it. They also note the
// timer slack of the control queue's thread.
class LateClampingFans final : public FakeFans {
public:
    bool hold(const FanSpeeds& targets) override {
        slackOnQueue = std::max(slackOnQueue, timerSlack());  // the widest seen
        if (!FakeFans::hold(targets)) return false;
        if (!landedWrong && targets == FanSpeeds{{0, 1350}, {1, 5777}}) {
            landedWrong = true;
            settled = targets;
            (*held)[0] = 100;
            readsUntilSettled = 2;  // this request's status, then the next request's
        }
        return true;
    }
    std::vector<FanLimits> limits() override {
        if (readsUntilSettled > 0 && --readsUntilSettled == 0) held = settled;
        return FakeFans::limits();
    }

    long slackOnQueue = 0;

private:
    bool landedWrong = false;
    FanSpeeds settled;
    int readsUntilSettled = 0;
};

// Fans whose first full-speed hold keeps the control queue busy for `seconds`, so that the
// reply to that request comes after the client's time limit.
class SlowFans final : public FakeFans {
public:
    explicit SlowFans(double seconds) : seconds_(seconds) {}
    bool hold(const FanSpeeds& targets) override {
        if (!slowed_ && targets == FanSpeeds{{0, 5349}, {1, 5777}}) {
            slowed_ = true;
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds_));
        }
        return FakeFans::hold(targets);
    }

private:
    double seconds_;
    bool slowed_ = false;
};

}  // namespace

TEST(SelfTestRun, AnUntouchedRunPassesAndLeavesNoThreadBehind) {
    ASSERT_EQ(::prctl(PR_SET_TIMERSLACK, 50000ul, 0, 0, 0), 0);
    const std::size_t threads = threadCount();
    std::ostringstream out;
    const auto started = std::chrono::steady_clock::now();
    const int status = selfTest(out, std::make_shared<FakeFans>(), selftest::Configuration{});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::linesOf(out.str()), test::passingRun) << out.str();
    EXPECT_EQ(settledThreadCount(threads), threads);
    EXPECT_EQ(timerSlack(), 50000);
    std::cout << "in-process run: " << seconds << " s\n";
    ::prctl(PR_SET_TIMERSLACK, 0ul, 0, 0, 0);
}

TEST(SelfTestRun, AFanThatClampsWronglyFailsTheClampCheckAlone) {
    const auto fans = std::make_shared<LateClampingFans>();
    std::ostringstream out;
    const int status = selfTest(out, fans, selftest::Configuration{});
    const auto expected = oneFailure(4, R"({"0":100.0,"1":5777.0})");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(test::linesOf(out.str()), expected) << out.str();
    EXPECT_EQ(fans->slackOnQueue, 1);
}

TEST(SelfTestRun, AReplyPastTheCallLimitFailsItsCheckAndTheRunGoesOn) {
    const std::size_t threads = threadCount();
    selftest::Configuration configuration;
    // Every other call must still be answered within the limit on a busy machine; the slow
    // hold comes well after it.
    configuration.callLimit = 2.0;
    std::ostringstream out;
    const auto started = std::chrono::steady_clock::now();
    const int status = selfTest(out, std::make_shared<SlowFans>(4.0), configuration);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto expected = oneFailure(3, R"({"0":5349.0,"1":5777.0})");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(test::linesOf(out.str()), expected) << out.str();
    EXPECT_LT(seconds, 30);
    EXPECT_EQ(settledThreadCount(threads), threads);
}
