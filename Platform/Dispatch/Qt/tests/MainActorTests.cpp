// assumeIsolated: inline on the main thread, a stop with a message anywhere else.
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Dispatch/Qt/MainActor.hpp"
#include "Platform/Testing/QtTesting.hpp"

using namespace calvane;

TEST(MainActor, RunsInlineOnTheMainThreadOnly) {
    test::ensureCoreApplication();
    int calls = 0;
    EXPECT_EQ(MainActor::assumeIsolated([&] { return ++calls; }), 1);
    bool elsewhere = true;
    std::thread([&] { elsewhere = MainActor::isMainThread(); }).join();
    EXPECT_FALSE(elsewhere);
    EXPECT_DEATH(std::thread([] { MainActor::assumeIsolated([] {}); }).join(), "off the main thread");
}
