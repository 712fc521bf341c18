// Real-thread queues, timers and signals. Waits are bounded generously (seconds) so a loaded
// machine does not fail them; no test asserts an exact timing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Dispatch/Semaphore.hpp"
#include "Platform/Dispatch/SystemDispatch.hpp"

using namespace calvane::dispatch;

namespace {

constexpr double patience = 10.0;  // seconds; only ever reached when something is broken

struct SystemDispatchTest : ::testing::Test {
    std::shared_ptr<AsioMainQueue> main = std::make_shared<AsioMainQueue>();
    SystemDispatch dispatch{main};
};

// A list shared between a test and its queues.
struct Recorder {
    std::mutex mutex;
    std::vector<int> values;
    void add(int value) {
        std::lock_guard lock(mutex);
        values.push_back(value);
    }
    std::vector<int> snapshot() {
        std::lock_guard lock(mutex);
        return values;
    }
};

}  // namespace

TEST_F(SystemDispatchTest, SerialQueueRunsWorkOneAtATimeInOrder) {
    auto queue = dispatch.makeQueue("app.calvane.tests.serial");
    EXPECT_EQ(queue->label(), "app.calvane.tests.serial");
    std::vector<int> order;  // touched only on the queue
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto producer = [&](int base) {
        for (int i = 0; i < 200; ++i) {
            queue->async([&, value = base + i] {
                if (inside.fetch_add(1) != 0) overlapped = true;
                order.push_back(value);
                inside.fetch_sub(1);
            });
        }
    };
    std::thread other(producer, 1000);
    producer(0);
    other.join();
    const auto seen = queue->sync([&] { return order; });
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(seen.size(), 400u);
    // Each producer's items keep their order.
    std::vector<int> first, second;
    for (int v : seen) (v < 1000 ? first : second).push_back(v);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(first[i], i);
        EXPECT_EQ(second[i], 1000 + i);
    }
}

TEST_F(SystemDispatchTest, SyncReturnsValuesAndRunsInlineOnItsOwnQueue) {
    auto queue = dispatch.makeQueue("app.calvane.tests.sync");
    EXPECT_FALSE(queue->isCurrent());
    EXPECT_EQ(queue->sync([] { return std::string("done"); }), "done");
    // Nested sync onto the same queue would deadlock on a plain serial queue; here it runs inline.
    const int nested = queue->sync([&] {
        EXPECT_TRUE(queue->isCurrent());
        queue->requireCurrent();
        return queue->sync([&] { return queue->isCurrent() ? 7 : -1; });
    });
    EXPECT_EQ(nested, 7);
    // Sync comes after work queued before it.
    int counter = 0;
    for (int i = 0; i < 50; ++i) queue->async([&] { ++counter; });
    EXPECT_EQ(queue->sync([&] { return counter; }), 50);
}

TEST_F(SystemDispatchTest, AsyncAfterRunsInDeadlineOrderAndNeverEarly) {
    auto queue = dispatch.makeQueue("app.calvane.tests.after");
    Recorder recorder;
    Semaphore done;
    const double start = dispatch.now();
    std::vector<double> ranAt(4, 0);
    auto item = [&](int tag) {
        return [&, tag] {
            ranAt[tag] = dispatch.now();
            recorder.add(tag);
            if (tag == 3) done.signal();
        };
    };
    // Deadlines 200 ms apart, so that a stalled thread on a loaded machine cannot reorder them.
    queue->asyncAfter(0.6, item(3));
    queue->asyncAfter(0.2, item(1));
    queue->asyncAfter(0.4, item(2));
    queue->asyncAfter(-5, item(0));  // a negative delay means now
    ASSERT_TRUE(done.wait(patience));
    EXPECT_EQ(recorder.snapshot(), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_GE(ranAt[1] - start, 0.2 - 1e-3);
    EXPECT_GE(ranAt[3] - start, 0.6 - 1e-3);
}

TEST_F(SystemDispatchTest, TimerFirstDeadlineNowThenRepeatsUntilCancelled) {
    auto queue = dispatch.makeQueue("app.calvane.tests.timer");
    auto timer = dispatch.makeTimer(queue);
    std::atomic<int> fired{0};
    Semaphore third;
    timer->setEventHandler([&] {
        if (++fired == 3) {
            timer->cancel();  // from its own queue: exact
            third.signal();
        }
    });
    timer->schedule(0, 0.01, 0.001);
    EXPECT_EQ(timer->leeway(), 0.001);
    timer->activate();
    ASSERT_TRUE(third.wait(patience));
    EXPECT_TRUE(timer->isCancelled());
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 3);
}

TEST_F(SystemDispatchTest, TimerDeadlineNowFiresLongBeforeItsInterval) {
    auto queue = dispatch.makeQueue("app.calvane.tests.timer-now");
    auto timer = dispatch.makeTimer(queue);
    Semaphore fired;
    timer->setEventHandler([&] { fired.signal(); });
    timer->schedule(0, 3600, 360);
    const double start = dispatch.now();
    timer->activate();
    ASSERT_TRUE(fired.wait(patience));
    EXPECT_LT(dispatch.now() - start, patience);
    EXPECT_FALSE(fired.wait(0.05));  // the next one is an hour away
}

TEST_F(SystemDispatchTest, ReschedulingReplacesTheOldScheduleAndCancelFromAnotherThreadStopsIt) {
    auto queue = dispatch.makeQueue("app.calvane.tests.reschedule");
    auto timer = dispatch.makeTimer(queue);
    std::atomic<int> fired{0};
    Semaphore some;
    timer->setEventHandler([&] {
        ++fired;
        some.signal();
    });
    timer->schedule(3600, 3600, 0);
    timer->activate();
    EXPECT_FALSE(some.wait(0.03));
    timer->schedule(0.01, 0.01, 0.001);
    EXPECT_EQ(timer->interval(), 0.01);
    ASSERT_TRUE(some.wait(patience));
    ASSERT_TRUE(some.wait(patience));
    timer->cancel();
    queue->sync([] {});
    const int afterCancel = fired.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    queue->sync([] {});
    EXPECT_EQ(fired.load(), afterCancel);
}

TEST_F(SystemDispatchTest, DroppingATimerStopsIt) {
    auto queue = dispatch.makeQueue("app.calvane.tests.drop-timer");
    std::atomic<int> fired{0};
    auto timer = dispatch.makeTimer(queue);
    timer->setEventHandler([&] { ++fired; });
    timer->schedule(0.02, 0.02, 0);
    timer->activate();
    timer.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    queue->sync([] {});
    EXPECT_EQ(fired.load(), 0);
}

TEST_F(SystemDispatchTest, ReleasingAQueueFromItsOwnWorkNeitherDeadlocksNorCrashes) {
    auto holder = std::make_shared<std::shared_ptr<Queue>>(dispatch.makeQueue("app.calvane.tests.self-release"));
    Semaphore gate, finished;
    std::atomic<bool> delayedRan{false};
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> delayedWork = token;
    auto& queue = **holder;
    queue.async([&] { gate.wait(); });
    queue.asyncAfter(3600, [&, token] { delayedRan = true; });
    token.reset();
    queue.async([holder] { holder->reset(); });  // the last handle goes inside the queue's own work
    queue.async([&] { finished.signal(); });     // queued before the release: still runs
    std::weak_ptr<Queue> weak = *holder;
    holder.reset();
    gate.signal();
    ASSERT_TRUE(finished.wait(patience));
    EXPECT_TRUE(weak.expired());
    // Delayed work not yet due at the release is dropped, and with it what it holds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!delayedWork.expired() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(delayedWork.expired());
    EXPECT_FALSE(delayedRan);
}

TEST_F(SystemDispatchTest, ReleasingAQueueElsewhereFinishesTheWorkAlreadyQueued) {
    auto queue = dispatch.makeQueue("app.calvane.tests.release");
    std::atomic<int> counter{0};
    for (int i = 0; i < 100; ++i) queue->async([&] { ++counter; });
    queue->asyncAfter(3600, [&] { counter += 1000; });
    queue.reset();  // returns once the queued work has run; the hour-long wait is dropped
    EXPECT_EQ(counter.load(), 100);
}

TEST_F(SystemDispatchTest, MainQueueRunsOnTheThreadThatCallsDispatchMainUntilStopped) {
    EXPECT_EQ(dispatch.mainQueue(), main);
    std::thread::id ranOn;
    main->async([&] { ranOn = std::this_thread::get_id(); });
    main->asyncAfter(0.01, [&] {
        EXPECT_TRUE(main->isCurrent());
        main->stop();
    });
    main->dispatchMain();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_FALSE(main->isCurrent());

    // Another thread's sync waits for the main thread; a stop before the run makes it return at once.
    std::thread worker([&] {
        EXPECT_EQ(main->sync([] { return 42; }), 42);
        main->stop();
    });
    main->dispatchMain();
    worker.join();
    main->stop();
    main->dispatchMain();
}

TEST_F(SystemDispatchTest, SignalSourceDeliversSIGHUPOnItsQueueAndRestoresTheDispositionWhenCancelled) {
    // As a daemon does: ignore the signal, then watch it.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGHUP, &ignore, &previous), 0);

    auto queue = dispatch.makeQueue("app.calvane.tests.signals");
    auto source = dispatch.makeSignalSource(SIGHUP, queue);
    ASSERT_TRUE(source);
    Semaphore received;
    std::atomic<bool> onQueue{false};
    source->setEventHandler([&] {
        onQueue = queue->isCurrent();
        received.signal();
    });
    source->activate();
    ASSERT_EQ(raise(SIGHUP), 0);
    ASSERT_TRUE(received.wait(patience));
    EXPECT_TRUE(onQueue);

    source->cancel();
    struct sigaction now {};
    sigaction(SIGHUP, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    ASSERT_EQ(raise(SIGHUP), 0);  // ignored again: the process lives on
    EXPECT_FALSE(received.wait(0.05));
    sigaction(SIGHUP, &previous, nullptr);

    EXPECT_EQ(dispatch.makeSignalSource(SIGKILL, queue), nullptr);
    EXPECT_EQ(dispatch.makeSignalSource(0, queue), nullptr);
}

TEST(Semaphore, WaitsForASignalOrTimesOut) {
    Semaphore semaphore;
    EXPECT_FALSE(semaphore.wait(0.01));
    EXPECT_FALSE(semaphore.wait(-1));
    std::thread signaller([&] { semaphore.signal(); });
    EXPECT_TRUE(semaphore.wait(patience));
    signaller.join();
    Semaphore counted(2);
    EXPECT_TRUE(counted.wait(0));
    EXPECT_TRUE(counted.wait(0));
    EXPECT_FALSE(counted.wait(0));
}

TEST_F(SystemDispatchTest, UtilityQueuesRunNicerAndTimersHandTheirLeewayToTheKernel) {
    const auto niceness = [] {
        errno = 0;
        return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    };
    const auto slack = [] { return static_cast<long>(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)); };
    const int own = niceness();
    const long ownSlack = slack();
    const auto utility = dispatch.makeQueue("test.utility", QualityOfService::utility);
    const auto plain = dispatch.makeQueue("test.plain");
    EXPECT_EQ(utility->sync(niceness), std::min(own + SystemDispatch::utilityNiceness, 19));
    EXPECT_EQ(plain->sync(niceness), own);

    // The slack the second firing of a timer with a 20 ms leeway waited with.
    Semaphore fired;
    std::atomic<int> firings{0};
    std::atomic<long> seen{0};
    const auto secondFiringSlack = [&] {
        firings = 0;
        auto timer = dispatch.makeTimer(utility);
        timer->setEventHandler([&] {
            if (++firings == 2) {
                seen = slack();
                fired.signal();
            }
        });
        timer->schedule(0, 0.05, 0.02);
        timer->activate();
        EXPECT_TRUE(fired.wait(patience));
        timer->cancel();
        return seen.load();
    };
    EXPECT_EQ(secondFiringSlack(), 20'000'000);
    // Plain delayed work waits with the thread's default slack again.
    std::atomic<long> later{0};
    utility->asyncAfter(0.2, [&] {  // after the cancelled timer's last wait has ended
        later = slack();
        fired.signal();
    });
    ASSERT_TRUE(fired.wait(patience));
    EXPECT_EQ(later.load(), ownSlack);

    // Within a latency-critical activity the same timer waits with the thread's own slack.
    {
        const SystemDispatch::NoTimerCoalescing activity;
        EXPECT_FALSE(SystemDispatch::coalescesTimers());
        EXPECT_EQ(secondFiringSlack(), ownSlack);
    }
    EXPECT_TRUE(SystemDispatch::coalescesTimers());
}
