#include "Calvane/DeveloperModes/PanelRenderer.hpp"

#include <gtest/gtest.h>

#include <QEvent>
#include <QWidget>

#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/DeveloperModes/DemoMonitors.hpp"
#include "Calvane/Panel/Panel.hpp"

namespace calvane {
namespace {

// Counts the resizes a widget receives.
class ResizeCounter : public QObject {
public:
    int resizes = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) ++resizes;
        return false;
    }
};

TEST(PanelRenderer, SettleFitsTheWindowOnceAndThenLeavesItAlone) {
    test::guiApplication();
    const auto demo = demoMonitor();
    PanelRenderer renderer(*demo.monitor);
    EXPECT_FALSE(renderer.window().isVisibleTo(nullptr) && !renderer.window().testAttribute(Qt::WA_DontShowOnScreen));
    renderer.settle();
    EXPECT_EQ(renderer.window().size(), renderer.fittingSize());
    EXPECT_EQ(renderer.window().width(), 384);

    ResizeCounter counter;
    renderer.window().installEventFilter(&counter);
    renderer.settle();
    EXPECT_EQ(counter.resizes, 0);
    EXPECT_EQ(renderer.window().size(), renderer.fittingSize());
}

TEST(PanelRenderer, ReadsThePanelsHeader) {
    test::guiApplication();
    const auto demo = demoMonitor();
    PanelRenderer renderer(*demo.monitor);
    const auto read = renderer.recognizeText();

    EXPECT_TRUE(read.counts()) << read.text;
    EXPECT_TRUE(containsPhrase(read, "calvane")) << read.text;
    const auto image = renderer.render();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), renderer.window().size() * 2);
}

}  // namespace
}  // namespace calvane
