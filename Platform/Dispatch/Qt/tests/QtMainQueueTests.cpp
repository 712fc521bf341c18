/*
 * Runs QtMainQueue with the test thread as the application's thread, so queued work runs only
 * while a test turns the event loop through waitUntil. Other threads queue, delay or sync work,
 * and the tests check where and in what order it ran.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QThread>

#include "Platform/Dispatch/Qt/QtMainQueue.hpp"
#include "Platform/Testing/QtTesting.hpp"

using namespace calvane;
using dispatch::QtMainQueue;

namespace {

class QtMainQueueTest : public ::testing::Test {
protected:
    // Runs once before the first test, because a QtMainQueue needs a QCoreApplication for its
    // whole life.
    static void SetUpTestSuite() { test::ensureCoreApplication(); }
};

TEST_F(QtMainQueueTest, WorkFromAnyThreadRunsOnTheApplicationThreadInOrder) {
    auto queue = std::make_shared<QtMainQueue>();
    EXPECT_TRUE(queue->isCurrent());
    std::vector<int> order;
    std::atomic<bool> allOnMain{true};
    std::thread other([&] {
        EXPECT_FALSE(queue->isCurrent());
        for (int i = 0; i < 3; ++i)
            queue->async([&, i] {
                if (QThread::currentThread() != QCoreApplication::instance()->thread()) allOnMain = false;
                EXPECT_TRUE(queue->isCurrent());
                order.push_back(i);
            });
    });
    // Joining before the loop turns cannot hang, since async only queues the work and returns.
    other.join();
    EXPECT_TRUE(order.empty());  // nothing runs until the event loop turns
    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(allOnMain);
}

TEST_F(QtMainQueueTest, DelayedWorkWaitsAndIsDroppedWithTheQueue) {
    auto queue = std::make_shared<QtMainQueue>();
    std::vector<int> order;
    queue->asyncAfter(0.05, [&] { order.push_back(2); });
    queue->asyncAfter(-1, [&] { order.push_back(1); });
    // The thread that asks for this delay is gone before the delay is over, so the timer cannot
    // depend on it. Delays of 50 ms, none (the negative one) and 20 ms make the order 1, 3, 2.
    std::thread([&] { queue->asyncAfter(0.02, [&] { order.push_back(3); }); }).join();
    ASSERT_TRUE(test::waitUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{1, 3, 2}));

    bool ran = false;
    queue->asyncAfter(0.02, [&] { ran = true; });
    queue.reset();
    // The condition never holds, so the loop keeps turning until the limit and a timer that
    // survived the queue would fire.
    test::waitUntil([] { return false; }, 80);
    EXPECT_FALSE(ran);
}

TEST_F(QtMainQueueTest, SyncRunsInlineOnTheMainThreadAndWaitsFromOthers) {
    auto queue = std::make_shared<QtMainQueue>();
    EXPECT_EQ(queue->sync([] { return 7; }), 7);

    std::atomic<int> answer{0};
    std::atomic<bool> ranOnMain{false};
    std::thread other([&] {
        answer = queue->sync([&] {
            ranOnMain = queue->isCurrent();
            return 42;
        });
    });
    // The other thread is blocked in sync until this loop runs its work, so the join has to come
    // after the wait; joining first would deadlock.
    ASSERT_TRUE(test::waitUntil([&] { return answer.load() != 0; }));
    other.join();
    EXPECT_EQ(answer, 42);
    EXPECT_TRUE(ranOnMain);
}

TEST_F(QtMainQueueTest, DispatchUsesItAsTheMainQueue) {
    auto dispatch = dispatch::makeQtDispatch();
    auto main = dispatch->mainQueue();
    EXPECT_TRUE(main->isCurrent());
    auto worker = dispatch->makeQueue("worker");
    std::atomic<bool> back{false};
    worker->async([&] {
        EXPECT_FALSE(main->isCurrent());
        main->async([&] { back = main->isCurrent(); });
    });
    EXPECT_TRUE(test::waitUntil([&] { return back.load(); }));
}

}  // namespace
