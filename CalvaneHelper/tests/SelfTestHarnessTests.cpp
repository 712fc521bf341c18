/*
 * Checks the helpers that the self-test is built from: stopping with short retries, waiting for a
 * release, reporting, timer slack and the client's time limit. The stop and wait tests run on a
 * manual clock over fake fans, so tries, looks and seconds can be compared exactly. The client
 * tests use real connections and real time, so they check a range of seconds or just the kind of
 * error. Timer slack is read back from the kernel through prctl.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <thread>

#include <sys/prctl.h>

#include "CalvaneHelper/SelfTestHarness.hpp"
#include "CalvaneHelper/tests/ServiceFixture.hpp"

using namespace calvane;
using namespace calvane::selftest;

class ShortStop : public test::ServiceFixture {};

TEST_F(ShortStop, ReportsWhetherTheFansAreBackAfterItsOwnTries) {
    struct Case {
        int refusals;
        bool released;
        int refusalsLeft;    // the service's own try and the short stop's tries each use one
        double seconds;      // its tries, 0.05 s apart
        bool faultLogged;
    };
    // Each of the stop's own tries costs one 0.05 s wait, and it gives up after 8. With 3 refusals
    // the service uses one and two tries use the rest, so the third succeeds at 3 * 0.05 = 0.15 s.
    // With 1000, 9 are used and 8 * 0.05 = 0.4 s pass. If the service's own try works, no time
    // passes at all.
    const Case cases[] = {
        {0, true, 0, 0, false},
        {3, true, 0, 0.15, false},  // the service's try fails, then 2 of its own; the 3rd holds
        {1000, false, 1000 - 1 - 8, 0.4, true},
    };
    for (const auto& c : cases) {
        // A new harness for each case keeps refusals, clock and log from carrying over.
        test::ServiceHarness h;
        h.start();
        h.send(FanControlMode::fullSpeed, h.open());
        // Drops the lines from taking the fans, so the search below sees only what stopping
        // logged.
        h.capture.clear();
        const double before = h.dispatch.now();
        // Runs on the service's queue, like every other use of the service here. The refusal count
        // is passed in and not set beforehand; the stop itself puts it on the fake fans.
        const bool released = h.on([&] { return stopWithShortRetries(*h.service, *h.fans, c.refusals); });
        EXPECT_EQ(released, c.released) << c.refusals;
        EXPECT_EQ(h.fans->releaseRefusals, c.refusalsLeft) << c.refusals;
        EXPECT_EQ(h.fans->held.has_value(), !c.released) << c.refusals;
        EXPECT_NEAR(h.dispatch.now() - before, c.seconds, 1e-9) << c.refusals;
        // The reason is recorded even when the fans could not be released, so it tells why the
        // service let go and not whether that worked.
        EXPECT_EQ(h.status().lastRevert->reason, RevertReason::helperStopping);
        const auto log = h.log();
        const auto fault = test::ServiceHarness::line("Stopping with the fans still held", LogLevel::fault);
        EXPECT_EQ(std::find(log.begin(), log.end(), fault) != log.end(), c.faultLogged) << c.refusals;
    }
}

namespace {

// A queue that counts the work run on it through `sync`: the wait's looks at the fans.
class CountingQueue final : public dispatch::Queue {
public:
    explicit CountingQueue(std::shared_ptr<dispatch::Queue> inner) : inner_(std::move(inner)) {}
    const std::string& label() const override { return inner_->label(); }
    void async(dispatch::Work work) override { inner_->async(std::move(work)); }
    // Delayed work goes straight to the inner queue and is not counted, so the test can schedule a
    // release without adding a look.
    void asyncAfter(double seconds, dispatch::Work work) override { inner_->asyncAfter(seconds, std::move(work)); }
    bool isCurrent() const override { return inner_->isCurrent(); }

    int looks = 0;

protected:
    void syncWork(const dispatch::Work& work) override {
        inner_->sync([&] {
            // Counted inside the inner sync and before the work, so the number already includes
            // the look that is under way.
            ++looks;
            work();
        });
    }

private:
    std::shared_ptr<dispatch::Queue> inner_;
};

}  // namespace

// On the manual clock only the wait's own sleeps move time, so its looks and sleeps are
// counted exactly: a look that finds the hold is followed by one poll's sleep, and the wait
// ends at the first poll at or past the limit.
TEST(WaitForRelease, EndsAtOnceOrWithinOnePollAfterTheLimit) {
    // Expectations are written in terms of the shared interval, so they still hold if it is
    // changed.
    const double poll = releasePollInterval;
    dispatch::VirtualDispatch dispatch;
    CountingQueue queue(dispatch.makeQueue("app.calvane.helper.control"));
    FakeFans fans;
    struct Case {
        bool held;
        double limit;
    };
    // The clock and fans are shared by all cases, so each one measures from its own start. With a
    // limit of 0 and the fans held, the checks below pass only if there is no sleep and no look.
    for (const Case c : {Case{false, 1.0}, Case{true, 0.3}, Case{true, 0.33}, Case{true, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.held << " " << c.limit);
        fans.held = c.held ? std::optional(FanSpeeds{{0, 5349}}) : std::nullopt;
        queue.looks = 0;
        const double started = dispatch.now();
        waitForRelease(dispatch, queue, fans, c.limit);
        const double waited = dispatch.now() - started;
        if (!c.held) {
            EXPECT_EQ(queue.looks, 1);  // one look and no wait
            EXPECT_EQ(waited, 0);
            continue;
        }
        EXPECT_GE(waited, c.limit);
        EXPECT_LT(waited - poll, c.limit);  // the last sleep began short of the limit
        // Each look that finds the hold is paid for with one sleep, so the two counts match.
        EXPECT_NEAR(waited, queue.looks * poll, 1e-9);
    }
    // A release while it waits ends the wait at the next look.
    fans.held = FanSpeeds{{0, 5349}};
    queue.looks = 0;
    int looksBeforeRelease = -1;
    // Fires while the wait is sleeping, because those sleeps are what moves the clock. It notes
    // the looks made so far, so the test can require exactly one more.
    queue.asyncAfter(0.22, [&] {
        fans.held.reset();
        looksBeforeRelease = queue.looks;
    });
    const double started = dispatch.now();
    // The limit of 5 is far beyond 0.22, so only the release can end this wait.
    waitForRelease(dispatch, queue, fans, 5);
    const double waited = dispatch.now() - started;
    EXPECT_EQ(queue.looks - looksBeforeRelease, 1);
    EXPECT_GE(waited, 0.22);
    EXPECT_LT(waited - poll, 0.22);
    // The last look finds the fans free and is not followed by a sleep, hence one sleep fewer than
    // looks.
    EXPECT_NEAR(waited, (queue.looks - 1) * poll, 1e-9);
}

// check hands its condition back, so a caller can branch on it, and only false ones add to
// failures(). The saw and line calls print without changing the count, which is why two failures
// are expected from five lines.
TEST(SelfTestReport, PrintsCheckLinesAndCountsFailures) {
    std::ostringstream out;
    Report report(out);
    EXPECT_TRUE(report.check(true, "first"));
    EXPECT_FALSE(report.check(false, "second"));
    report.saw("{\"0\":100}");
    report.saw("");  // an empty description leaves the line out
    EXPECT_FALSE(report.check(false, "third"));
    report.line("     (refused with NSCocoaErrorDomain 4099)");
    EXPECT_EQ(report.failures(), 2);
    EXPECT_EQ(out.str(),
              "PASS first\nFAIL second\n     saw: {\"0\":100}\nFAIL third\n     (refused with NSCocoaErrorDomain 4099)\n");
}

TEST(SelfTestReport, DescribesWhatAChecksSaw) {
    EXPECT_EQ(describe(std::optional<FanSpeeds>()), "nil");
    // Whole speeds keep a decimal, 100.0, and fan numbers become string keys.
    EXPECT_EQ(describe(std::optional<FanSpeeds>(FanSpeeds{{0, 100}, {1, 5777.5}})), R"({"0":100.0,"1":5777.5})");
    EXPECT_EQ(describe(std::optional<FanControlStatus>()), "nil");
    EXPECT_EQ(describe(std::optional<xpc::Error>()), "nil");
    // Only the domain and code are shown; the message text is left out.
    EXPECT_EQ(describe(std::optional<xpc::Error>(xpc::Error{"NSCocoaErrorDomain", 4099, "refused"})), "NSCocoaErrorDomain 4099");
    EXPECT_EQ(describe(std::optional<FanControlRevert>()), "nil");
    const FanControlRevert revert{RevertReason::thermal, Date{0}, 99.0};
    const auto text = describe(std::optional<FanControlRevert>(revert));
    // Decoding the text and comparing the values checks that nothing is lost, without fixing the
    // exact spelling or field order.
    EXPECT_EQ(FanControlWire::decode<FanControlRevert>(text), revert) << text;
}

TEST(SelfTestTimerSlack, HoldsOneNanosecondForTheThreadAndThoseItStartsThenRestores) {
    // Slack belongs to the thread. An unusual value is set first, so that the restore cannot be
    // mistaken for a reset to the default.
    ASSERT_EQ(::prctl(PR_SET_TIMERSLACK, 123456ul, 0, 0, 0), 0);
    long inThread = 0;
    {
        const TimerSlack slack(1);
        EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 1);
        // A new thread takes its slack from the thread that creates it, so it has to be started
        // while the guard is alive.
        std::thread([&] { inThread = ::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0); }).join();
    }
    EXPECT_EQ(inThread, 1);
    EXPECT_EQ(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0), 123456);
    ::prctl(PR_SET_TIMERSLACK, 0ul, 0, 0, 0);  // back to the default
}

namespace {

// A service that takes every call and never answers it (the replies are kept, not dropped).
class SilentService final : public CalvaneFanControlHelper {
public:
    void statusWithReply(Reply reply) override { keep(std::move(reply)); }
    void apply(FanControlWire::Bytes, Reply reply) override { keep(std::move(reply)); }
    void heartbeat(uint64_t, Reply reply) override { keep(std::move(reply)); }

private:
    // Calls may arrive on a connection's thread, so the list is guarded.
    void keep(Reply reply) {
        std::lock_guard guard(lock_);
        kept_.push_back(std::move(reply));
    }
    std::mutex lock_;
    std::vector<Reply> kept_;
};

class SilentDelegate final : public xpc::ListenerDelegate {
public:
    // Exports a separate service for each connection and resumes it before accepting. The
    // connection is also kept, so that the test can end it itself later; the lock is needed
    // because the test reads the same list.
    bool shouldAcceptNewConnection(const std::shared_ptr<xpc::Connection>& connection) override {
        connection->setExportedObject(std::make_shared<SilentService>());
        connection->resume();
        std::lock_guard guard(lock);
        accepted.push_back(connection);
        return true;
    }
    std::mutex lock;
    std::vector<std::shared_ptr<xpc::Connection>> accepted;
};

}  // namespace

TEST(SelfTestClient, AReplyThatNeverComesEndsAsAnErrorAfterTheLimit) {
    const auto delegate = std::make_shared<SilentDelegate>();
    const auto listener = xpc::Listener::anonymous();
    listener->setDelegate(delegate);
    listener->resume();
    {
        // Leaves scope before the listener is invalidated, so the client is gone by the time the
        // server side is taken down.
        Client client(listener->endpoint(), 0.3);
        const auto started = std::chrono::steady_clock::now();
        const auto reply = client.apply(FanControlMode::fullSpeed);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // A timeout fills error and leaves status empty, so a caller can tell it from an answer.
        EXPECT_FALSE(reply.status);
        ASSERT_TRUE(reply.error);
        EXPECT_EQ(reply.error->domain, xpc::posixErrorDomain);
        EXPECT_EQ(reply.error->code, ETIMEDOUT);
        EXPECT_GE(seconds, 0.3);
        // The lower bound is the real check. The upper one is loose, to allow for a slow machine
        // while still catching a call that hangs.
        EXPECT_LT(seconds, 5.0);
    }
    listener->invalidate();
    std::lock_guard guard(delegate->lock);
    ASSERT_EQ(delegate->accepted.size(), 1u);
    // Ended, its thread lets go of it, and the last reference joins that thread.
    EXPECT_TRUE(endConnection(delegate->accepted.front()));
    // The vector must be the last owner, so that clear() below really destroys the connection.
    EXPECT_EQ(delegate->accepted.front().use_count(), 1);
    delegate->accepted.clear();
}

TEST(SelfTestClient, ACallToAListenerThatIsGoneEndsWithAnError) {
    std::unique_ptr<Client> client;
    {
        const auto listener = xpc::Listener::anonymous();
        // Only the endpoint outlives the listener. Building the client still works, and the
        // failure shows at the first call.
        client = std::make_unique<Client>(listener->endpoint(), 5);
    }
    const auto reply = client->status();
    EXPECT_FALSE(reply.status);
    ASSERT_TRUE(reply.error);
    // This code, and not ETIMEDOUT, shows that the call failed because the listener was gone and
    // not because the 5 s ran out.
    EXPECT_EQ(reply.error->code, xpc::connectionInvalid);
}
