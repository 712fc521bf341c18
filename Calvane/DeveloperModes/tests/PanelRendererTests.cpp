#include "Calvane/DeveloperModes/PanelRenderer.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <QEvent>
#include <QWidget>

#include "Calvane/Controls/testing/GuiTesting.hpp"
#include "Calvane/DeveloperModes/DemoMonitors.hpp"
#include "Calvane/Panel/Panel.hpp"
#include "CalvaneCore/StatusTexts.hpp"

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

// Each word of `phrase` in order: a title wrapped onto two lines beside an icon may come back
// with a stray mark between its lines.
bool containsWordsInOrder(const RecognizedText& read, const std::string& phrase) {
    std::istringstream words(normalizeRecognizedText(phrase));
    std::size_t from = 0;
    for (std::string word; words >> word;) {
        from = read.text.find(word, from);
        if (from == std::string::npos) return false;
        from += word.size();
    }
    return true;
}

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

TEST(PanelRenderer, ReadsThePanelsHeaderAndHeadline) {
    test::guiApplication();
    // The quiet desktop fits the screen; the busy Mac with all its sections scrolls.
    const auto demo = demoDesktopMonitor();
    HeatMonitor& m = *demo.monitor;
    PanelRenderer renderer(m);
    const auto read = renderer.recognizeText();

    EXPECT_TRUE(read.counts()) << sawText(read);
    EXPECT_TRUE(containsPhrase(read, "calvane")) << read.text;
    const HeadlineText headline(m.hasMeasured(), m.sensors(), m.fans(), m.apps(), m.temperatures().cpu);
    EXPECT_TRUE(containsWordsInOrder(read, headline.title)) << headline.title << " in " << read.text;
    const auto image = renderer.render();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), renderer.window().size() * 2);
}

}  // namespace
}  // namespace calvane
