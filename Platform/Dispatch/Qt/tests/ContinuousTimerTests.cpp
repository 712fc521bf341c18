/*
 * Checks fireOnContinuousClock in real time with one deadline ahead and one already past. Each
 * test turns the Qt event loop by hand until the callback has set its variable, and gives up after
 * 5 s so that a lost callback fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "Platform/Dispatch/ContinuousClock.hpp"
#include "Platform/Dispatch/Qt/ContinuousTimer.hpp"
#include "Platform/Testing/QtTesting.hpp"

namespace calvane::dispatch {
namespace {

TEST(ContinuousTimer, FiresOnceAfterItsTimeOnTheContinuousClock) {
    test::ensureCoreApplication();
    const double start = continuousSeconds();
    int fired = 0;
    double firedAt = 0;
    ASSERT_TRUE(fireOnContinuousClock(start, 0.05, [&] {
        ++fired;
        firedAt = continuousSeconds();
    }));
    QElapsedTimer waited;
    waited.start();
    while (fired == 0 && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // One more pass gives a repeated callback the chance to show before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 1);
    EXPECT_GE(firedAt - start, 0.05);
}

TEST(ContinuousTimer, ADeadlineAlreadyPastFiresAtOnce) {
    test::ensureCoreApplication();
    bool fired = false;
    // Starting 10 s ago with 1 s to run puts the deadline 9 s back.
    ASSERT_TRUE(fireOnContinuousClock(continuousSeconds() - 10, 1, [&] { fired = true; }));
    QElapsedTimer waited;
    waited.start();
    while (!fired && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace calvane::dispatch
