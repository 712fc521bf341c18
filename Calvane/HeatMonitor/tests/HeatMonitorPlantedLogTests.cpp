// The spin-up log is read from a folder of the user's: whatever stands there in its place
// must neither hang the monitor nor be replaced.
#include <gtest/gtest.h>

#include <QThread>

#include "Calvane/HeatMonitor/tests/HeatMonitorFixture.hpp"
#include "Platform/Testing/PlantedFIFO.hpp"

using namespace calvane;
using namespace calvane::test;

TEST_F(HeatMonitorTest, AFIFOInPlaceOfTheLogIsLeftAloneAtOnce) {
    std::filesystem::create_directories(eventsPath.parent_path());
    ASSERT_TRUE(plantFIFO(eventsPath));
    QThread* const here = QThread::currentThread();
    std::unique_ptr<HeatMonitor> monitor;
    EXPECT_TRUE(returnsPromptlyBesideFIFO(eventsPath, [&] {
        monitor = make(eventsPath);
        monitor->moveToThread(here);
    }));
    EXPECT_TRUE(monitor->events().empty());
    EXPECT_FALSE(monitor->savesSpinUps());
    const auto messages = errors();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("Could not read spin-ups, leaving the file as it is and saving none: ", 0), 0u) << messages[0];
    EXPECT_EQ(std::filesystem::status(eventsPath).type(), std::filesystem::file_type::fifo);
}
