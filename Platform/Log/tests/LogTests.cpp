#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Platform/Log/Log.hpp"

using namespace calvane;

TEST(Log, CaptureRecordsSubsystemCategoryLevelAndMessage) {
    LogCapture capture;
    const Logger control("app.calvane.helper", "control");
    const Logger monitor("app.calvane", "monitor");
    control.log("Fans back on automatic: sleep");
    control.info("info");
    monitor.debug("debug");
    monitor.error("Couldn't save the spin-up log");
    control.fault("Stopping with the fans still held");
    const std::vector<LogEntry> expected = {
        {"app.calvane.helper", "control", LogLevel::defaultLevel, "Fans back on automatic: sleep"},
        {"app.calvane.helper", "control", LogLevel::info, "info"},
        {"app.calvane", "monitor", LogLevel::debug, "debug"},
        {"app.calvane", "monitor", LogLevel::error, "Couldn't save the spin-up log"},
        {"app.calvane.helper", "control", LogLevel::fault, "Stopping with the fans still held"},
    };
    EXPECT_EQ(capture.entries(), expected);
    capture.clear();
    EXPECT_TRUE(capture.entries().empty());
}

TEST(Log, CapturesSeeOnlyWhatIsWrittenWhileTheyExist) {
    const Logger logger("app.calvane", "fan-control");
    logger.log("before");
    LogCapture outer;
    {
        LogCapture inner;
        logger.log("both");
        EXPECT_EQ(inner.entries().size(), 1u);
    }
    logger.log("after");
    ASSERT_EQ(outer.entries().size(), 2u);
    EXPECT_EQ(outer.entries()[1].message, "after");
}

TEST(Log, LevelNames) {
    std::vector<std::string_view> names;
    for (auto level : LogLevel::allCases) names.push_back(level.rawValue());
    EXPECT_EQ(names, (std::vector<std::string_view>{"default", "info", "debug", "error", "fault"}));
}

TEST(Log, ManyThreadsLoseNoMessage) {
    LogCapture capture;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            const Logger logger("app.calvane", "thread" + std::to_string(t));
            for (int i = 0; i < 200; ++i) logger.info(std::to_string(i));
        });
    }
    for (auto& thread : threads) thread.join();
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 800u);
    // Each thread's messages keep their order.
    std::vector<int> next(4, 0);
    for (const auto& entry : entries) {
        const int t = entry.category.back() - '0';
        EXPECT_EQ(entry.message, std::to_string(next[t]++));
    }
}

TEST(Log, StandardErrorOnlyWhenSwitchedOn) {
    const Logger logger("app.calvane.helper", "control");
    testing::internal::CaptureStderr();
    logger.log("quiet");
    setLogToStandardError(true);
    logger.error("Writing the fan mode failed");
    setLogToStandardError(false);
    logger.log("quiet again");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "app.calvane.helper:control error: Writing the fan mode failed\n");
}
