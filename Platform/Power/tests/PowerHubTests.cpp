/*
 * Checks the hub's promises about order, changes made during a post, and removal, first on one
 * thread and then across several. Since post runs the handlers on the calling thread and returns
 * when they have finished, the single-threaded tests can compare results straight after it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Platform/Power/PowerHub.hpp"

using namespace calvane;

TEST(PowerHub, CallsTheEventsObserversInOrderUntilRemoved) {
    PowerHub hub;
    std::vector<std::string> calls;
    const auto a = hub.addObserver(PowerEvent::willSleep, [&] { calls.push_back("a"); });
    hub.addObserver(PowerEvent::didWake, [&] { calls.push_back("wake"); });
    const auto b = hub.addObserver(PowerEvent::willSleep, [&] { calls.push_back("b"); });
    EXPECT_NE(a, b);

    // This post adds "a" and "b"; with a removed, the next adds only "b", and the didWake post
    // adds "wake".
    hub.post(PowerEvent::willSleep);
    hub.removeObserver(a);
    hub.removeObserver(a);      // twice: ignored
    hub.removeObserver(12345);  // unknown: ignored
    hub.post(PowerEvent::willSleep);
    hub.post(PowerEvent::didWake);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "b", "wake"}));
}

TEST(PowerHub, HandlersMayAddAndRemoveObserversWhilePosting) {
    PowerHub hub;
    int selfCalls = 0, laterCalls = 0;
    PowerHub::ObserverToken self = 0;
    // `self` is captured by reference because the token is known only once addObserver has
    // returned, which is before the first post.
    self = hub.addObserver(PowerEvent::willSleep, [&] {
        ++selfCalls;
        hub.removeObserver(self);
        hub.addObserver(PowerEvent::willSleep, [&] { ++laterCalls; });
    });
    hub.post(PowerEvent::willSleep);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(laterCalls, 0);  // added during the post: called from the next one on
    hub.post(PowerEvent::willSleep);
    EXPECT_EQ(selfCalls, 1);
    EXPECT_EQ(laterCalls, 1);
}

TEST(PowerHub, RemovingWaitsForACallUnderWayOnAnotherThread) {
    PowerHub hub;
    std::promise<void> entered, proceed;
    std::atomic<bool> finished{false};
    // The two promises fix the order: `entered` shows that the handler is running, and `proceed`
    // holds it there until the test lets it go.
    const auto token = hub.addObserver(PowerEvent::willSleep, [&] {
        entered.set_value();
        proceed.get_future().wait();
        finished = true;
    });
    std::thread poster([&] { hub.post(PowerEvent::willSleep); });
    entered.get_future().wait();
    // std::launch::async gives the removal its own thread; a deferred call would not start before
    // get().
    auto removal = std::async(std::launch::async, [&] {
        hub.removeObserver(token);
        return finished.load();
    });
    // Give the removal time to reach the hub; it must still be waiting for the handler.
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    // Must come before removal.get(), or the removal and the handler would wait forever.
    proceed.set_value();
    EXPECT_TRUE(removal.get());
    poster.join();
}

TEST(PowerHub, ConcurrentUseFromManyThreads) {
    PowerHub hub;
    std::atomic<int> calls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const auto token = hub.addObserver(PowerEvent::didWake, [&] { ++calls; });
                hub.post(PowerEvent::didWake);
                hub.removeObserver(token);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // 4 threads times 200 posts make 800; the count can be higher, because a post also calls
    // observers that other threads have registered at that moment.
    EXPECT_GE(calls.load(), 800);  // each post sees at least its own observer
    calls = 0;
    hub.post(PowerEvent::didWake);
    EXPECT_EQ(calls.load(), 0);
}
