/*
 * Drives queues, timers and signal sources on a virtual clock, so outcomes are exact and no test
 * has to wait. Submitted work stays pending until a test calls advance, runPending or sync, and
 * then runs inside that call. Most tests compare a shared log stamped with virtual time, which
 * checks order and timing together.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "Platform/Dispatch/VirtualDispatch.hpp"

using namespace calvane::dispatch;

namespace {

struct VirtualDispatchTest : ::testing::Test {
    // The clock starts at 100 s, so log stamps begin at 1000. The queue below is made from this
    // member, which must stay declared first.
    VirtualDispatch dispatch{100};
    std::shared_ptr<Queue> queue = dispatch.makeQueue("app.calvane.tests.virtual");
    std::vector<std::string> log;  // what ran, with the clock at the time

    // The clock is read when the work runs, not when it is made. Stamps are tenths of a second,
    // cut off: 100.25 s gives 1002.
    Work note(std::string what) {
        return [this, what] { log.push_back(what + "@" + std::to_string(static_cast<int>(dispatch.now() * 10))); };
    }
};

}  // namespace

TEST_F(VirtualDispatchTest, WorkRunsOnlyWhenTheClockIsAdvancedInDeadlineThenQueueOrder) {
    auto other = dispatch.makeQueue("app.calvane.tests.other");
    queue->asyncAfter(3, note("c"));
    other->asyncAfter(1, note("b"));
    queue->async(note("a1"));
    other->async(note("a2"));
    // Due at 101 like "b" but queued later, so it runs second. Its own delayed item is due at 101
    // + 5 = 106, past this advance's end at 103.
    queue->asyncAfter(1, [this, other] {
        note("b2")();
        other->async(note("queued-by-work"));  // runs in the same advance, at this time
        queue->asyncAfter(5, note("too-late"));
    });
    EXPECT_EQ(dispatch.pendingCount(), 5u);
    EXPECT_TRUE(log.empty());

    dispatch.advance(3);
    EXPECT_EQ(log, (std::vector<std::string>{"a1@1000", "a2@1000", "b@1010", "b2@1010", "queued-by-work@1010", "c@1030"}));
    EXPECT_EQ(dispatch.now(), 103);
    EXPECT_EQ(dispatch.pendingCount(), 1u);
    // Stops at 105.5; the next half second lands exactly on 106, which counts as due.
    dispatch.advance(2.5);
    EXPECT_EQ(log.size(), 6u);
    dispatch.advance(0.5);
    EXPECT_EQ(log.back(), "too-late@1060");
}

TEST_F(VirtualDispatchTest, SyncRunsDueWorkFirstAndReturnsItsValue) {
    int counter = 0;
    queue->async([&] { ++counter; });
    queue->asyncAfter(1, [&] { counter += 100; });
    // 1 and not 101: sync does not move the clock to reach the delayed item.
    EXPECT_EQ(queue->sync([&] { return counter; }), 1);
    EXPECT_FALSE(queue->isCurrent());
    // From inside work: inline, on the target queue.
    auto other = dispatch.makeQueue("app.calvane.tests.other");
    bool nestedOnOther = false, backOnQueue = false;
    queue->async([&] {
        nestedOnOther = other->sync([&] { return other->isCurrent() && !queue->isCurrent(); });
        backOnQueue = queue->sync([&] { return queue->isCurrent(); });
    });
    dispatch.runPending();
    EXPECT_TRUE(nestedOnOther);
    EXPECT_TRUE(backOnQueue);
    // Work that must run on its queue stops the process when it does not.
    EXPECT_DEATH(queue->requireCurrent(), "app.calvane.tests.virtual");
}

TEST_F(VirtualDispatchTest, TimerFiresNowThenEveryIntervalAndFollowsARescheduleAndACancel) {
    auto timer = dispatch.makeTimer(queue);
    int fired = 0;
    timer->setEventHandler([&] {
        note("tick")();
        // The third tick comes at 104, so the next are due at 109 and 114.
        if (++fired == 3) timer->schedule(5, 5, 0.5);  // a new interval from inside the handler
    });
    timer->schedule(0, 2, 0.2);
    dispatch.advance(1);
    EXPECT_TRUE(log.empty());  // not active yet
    timer->activate();
    // The deadline of 100 passed while the timer was inactive, so the first tick comes at 101. The
    // next keep to the original grid, 102 and 104.
    dispatch.advance(0);
    dispatch.advance(14);
    EXPECT_EQ(log, (std::vector<std::string>{"tick@1010", "tick@1020", "tick@1040", "tick@1090", "tick@1140"}));
    EXPECT_EQ(timer->interval(), 5);
    EXPECT_EQ(timer->leeway(), 0.5);
    timer->cancel();
    dispatch.advance(60);
    EXPECT_EQ(log.size(), 5u);
    EXPECT_EQ(dispatch.pendingCount(), 0u);
}

TEST_F(VirtualDispatchTest, SleepMovesTheClockAndMissedFiringsCollapseIntoOne) {
    auto timer = dispatch.makeTimer(queue);
    timer->setEventHandler(note("tick"));
    timer->schedule(2, 2, 0);
    timer->activate();
    queue->async([&] { dispatch.sleep(7); });  // the queue is busy 7 s: ticks at 102, 104, 106 are missed
    dispatch.runPending();
    EXPECT_EQ(dispatch.now(), 107);
    EXPECT_TRUE(log.empty());
    dispatch.advance(0);
    dispatch.advance(1);
    // One tick at 107 stands for the three missed; the next comes at 108, still on the two-second
    // grid.
    EXPECT_EQ(log, (std::vector<std::string>{"tick@1070", "tick@1080"}));
}

TEST_F(VirtualDispatchTest, SignalsArriveAsWorkOnTheirQueueMergedWhilePending) {
    auto source = dispatch.makeSignalSource(SIGTERM, queue);
    ASSERT_TRUE(source);
    int received = 0;
    bool onQueue = false;
    source->setEventHandler([&] {
        ++received;
        onQueue = queue->isCurrent();
    });
    dispatch.raise(SIGTERM);  // before activation: kept for it
    source->activate();
    dispatch.raise(SIGTERM);
    dispatch.raise(SIGHUP);  // no source
    EXPECT_EQ(received, 0);
    dispatch.runPending();
    EXPECT_EQ(received, 1);
    EXPECT_TRUE(onQueue);
    // Cancelling before the queue runs discards a signal already raised.
    dispatch.raise(SIGTERM);
    source->cancel();
    dispatch.runPending();
    EXPECT_EQ(received, 1);
    EXPECT_EQ(dispatch.makeSignalSource(-1, queue), nullptr);
}

TEST_F(VirtualDispatchTest, AReleasedQueueDropsItsDelayedWorkButRunsWhatIsDue) {
    auto transient = dispatch.makeQueue("app.calvane.tests.transient");
    transient->async(note("due"));
    transient->asyncAfter(1, note("delayed"));
    // Captured by reference, so the reset clears the test's own handle while the queue is running
    // this item.
    transient->async([&transient] { transient.reset(); });  // released from its own work
    dispatch.advance(5);
    EXPECT_EQ(transient, nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"due@1000"}));
}

TEST_F(VirtualDispatchTest, MainQueueIsAQueueOnTheSameClock) {
    auto main = dispatch.mainQueue();
    main->asyncAfter(0.5, note("main"));
    queue->asyncAfter(0.25, note("queue"));
    dispatch.advance(1);
    EXPECT_EQ(log, (std::vector<std::string>{"queue@1002", "main@1005"}));
}

// An owner that cancels its sources when it goes, and is kept alive only by their handlers:
// replacing a handler ends the owner, which reaches back into the source.
TEST_F(VirtualDispatchTest, ReplacingAHandlerThatHoldsTheSourcesOwnerDoesNotDeadlock) {
    // The handlers hold the owner and the owner holds the sources, a cycle broken here by
    // replacing both handlers.
    struct Owner {
        std::shared_ptr<TimerSource> timer;
        std::shared_ptr<SignalSource> signal;
        ~Owner() {
            timer->cancel();
            signal->cancel();
        }
    };
    auto owner = std::make_shared<Owner>();
    owner->timer = dispatch.makeTimer(queue);
    owner->signal = dispatch.makeSignalSource(SIGUSR1, queue);
    auto timer = owner->timer;
    auto signal = owner->signal;
    timer->setEventHandler([owner] {});
    signal->setEventHandler([owner] {});
    owner.reset();

    // The timer's handler still holds the owner, so nothing is cancelled yet.
    signal->setEventHandler(note("signal"));
    EXPECT_FALSE(signal->isCancelled());
    // ~Owner cancels the very timer whose handler is being replaced, so a non-recursive lock held
    // while the old handler is destroyed would hang here.
    timer->setEventHandler(note("timer"));  // the last hold on the owner goes: it cancels both
    EXPECT_TRUE(timer->isCancelled());
    EXPECT_TRUE(signal->isCancelled());
}
