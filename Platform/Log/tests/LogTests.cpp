/*
 * Writes messages through Logger objects and reads them back from LogCapture or from captured
 * standard error, then probes syslogSocketAnswers with real Unix sockets in a temporary folder.
 * The standard error switch and the syslog fallback are set by free functions and so outlast any
 * Logger. A test that turns one on therefore turns it back before it ends, or later tests in the
 * same process would write elsewhere.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "Platform/Files/Fd.hpp"
#include "Platform/Log/Log.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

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
    // Compares the whole list, so the order across the two loggers counts as well as the fields of
    // each entry.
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
        // Only "both" was written since the inner capture began.
        EXPECT_EQ(inner.entries().size(), 1u);
    }
    logger.log("after");
    // The outer capture saw "both" and "after". "before" came too early for it, so index 1 is
    // "after".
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
    // Joining first means that all 4 * 200 = 800 writes have finished before the entries are read.
    for (auto& thread : threads) thread.join();
    const auto entries = capture.entries();
    ASSERT_EQ(entries.size(), 800u);
    // Each thread's messages keep their order.
    std::vector<int> next(4, 0);
    for (const auto& entry : entries) {
        // The last character of the category is the thread's index: "thread2" gives '2' - '0' = 2.
        // This works only while there are at most ten threads.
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
    // An exact match, so it also fails if either "quiet" message reaches standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "app.calvane.helper:control error: Writing the fan mode failed\n");
}

namespace {

// A Unix socket of `type` bound at `path`; listening when asked (stream sockets only).
Fd boundSocket(const std::string& path, int type, bool listening) {
    Fd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // An empty Fd reports the failure, and the tests assert on it before they go on.
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    if (listening && ::listen(fd.get(), 4) != 0) return {};
    return fd;
}

}  // namespace

TEST(Log, OnlyALiveSocketCountsAsSyslog) {
    test::TemporaryFolder folder;
    const std::string base = (folder.path() / "log").string();
    std::ofstream(base + "-file") << "not a socket";
    // Keeps the sockets open while they are probed; a socket that is closed no longer answers,
    // which is what "-closed" shows.
    std::vector<Fd> open;
    for (const auto& [name, type, listening] : std::vector<std::tuple<std::string, int, bool>>{
             {"-datagram", SOCK_DGRAM, false}, {"-stream", SOCK_STREAM, true}, {"-unheard", SOCK_STREAM, false},
             {"-closed", SOCK_DGRAM, false}}) {
        open.push_back(boundSocket(base + name, type, listening));
        ASSERT_TRUE(open.back()) << name;
    }
    // "-closed" is last in the list above, so back() is that socket.
    open.back().reset();  // its file stays, nobody reads it
    // A bound datagram socket can be connected to without listening, but a stream socket needs
    // listen(), so "-unheard" refuses.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"-datagram", true}, {"-stream", true},    {"-unheard", false}, {"-closed", false},
        {"-file", false},    {"-missing", false},
    };
    for (const auto& [name, answers] : cases) EXPECT_EQ(syslogSocketAnswers(base + name), answers) << name;
    EXPECT_FALSE(syslogSocketAnswers(""));
    // The path has 201 characters, more than the 108 bytes that sun_path holds on Linux.
    EXPECT_FALSE(syslogSocketAnswers("/" + std::string(200, 'x')));
}

TEST(Log, WithoutSyslogMessagesGoToStandardError) {
    test::TemporaryFolder folder;
    const std::string socket = (folder.path() / "log").string();
    const Logger logger("app.calvane.helper", "control");
    testing::internal::CaptureStderr();
    // Nothing exists at the path yet, so this call selects standard error.
    useStandardErrorWithoutSyslog(socket);
    logger.log("Helper started; support: supported");
    // A syslog that answers takes the messages back.
    const Fd answering = boundSocket(socket, SOCK_DGRAM, false);
    ASSERT_TRUE(answering);
    // The choice is made during the call, so the new socket has no effect until the function is
    // called again. `answering` has to be still open here.
    useStandardErrorWithoutSyslog(socket);
    logger.log("to syslog");
    // "to syslog" is missing from the expected text, which shows that the second call switched
    // standard error off again.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "app.calvane.helper:control default: Helper started; support: supported\n");
}
