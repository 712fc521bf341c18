// The hint gate: a new text that keeps the hints the layout was given repaints the label
// alone, and whatever happens after (another height, a new width, a change while hidden) the
// window is laid out exactly as a new one showing the same.
#include <gtest/gtest.h>

#include <memory>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/HintGate.hpp"
#include "Calvane/Controls/WrappingLabel.hpp"
#include "Calvane/Controls/testing/GuiTesting.hpp"

using namespace calvane;

namespace {

// A window: a title, the gated wrapping label, a line under it and room below.
struct GatedWindow {
    QWidget window;
    WrappingLabel* label = new WrappingLabel;
    HintGate* gate = nullptr;
    QLabel* below = new QLabel(QStringLiteral("Below"));

    GatedWindow(const QString& text, int width) {
        auto* layout = new QVBoxLayout(&window);
        layout->setSpacing(3);
        layout->addWidget(new QLabel(QStringLiteral("Title")));
        label->setFont(systemFont(11));
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
        label->setText(text);
        gate = new HintGate(label);
        layout->addWidget(gate);
        layout->addWidget(below);
        layout->addStretch(1);
        window.resize(width, 300);
    }
};

// Counts the layout requests of the window and of everything in it but the gate.
class LayoutCounter : public QObject {
public:
    explicit LayoutCounter(GatedWindow& w) : w_(w) { QCoreApplication::instance()->installEventFilter(this); }
    ~LayoutCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    int layouts = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::LayoutRequest && widget && widget != w_.gate &&
            (widget == &w_.window || w_.window.isAncestorOf(widget)))
            ++layouts;
        return false;
    }

private:
    GatedWindow& w_;
};

void settle() {
    for (int turn = 0; turn < 20; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QImage rendered(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    widget.render(&painter);
    return image;
}

// The window is as a new one with its label's text at its width.
void expectLikeNew(GatedWindow& w, const char* step) {
    settle();
    GatedWindow fresh(w.label->text(), w.window.width());
    fresh.window.show();
    settle();
    EXPECT_EQ(w.gate->geometry(), fresh.gate->geometry()) << step;
    EXPECT_EQ(w.label->geometry(), fresh.label->geometry()) << step;
    EXPECT_EQ(w.below->geometry(), fresh.below->geometry()) << step;
    EXPECT_EQ(rendered(w.window), rendered(fresh.window)) << step;
}

const QString shortText = QStringLiteral("Fans at 2,314 RPM.");
const QString longText = QStringLiteral("Mail is making this Mac work hard, and its fans are at 2,314 RPM. Nothing else is.");

}  // namespace

TEST(HintGate, ATextOfTheSameHeightLaysNothingOutAndTheRestFollowsTheLayout) {
    test::guiApplication();
    GatedWindow w(shortText, 300);
    w.window.show();
    settle();
    expectLikeNew(w, "shown");

    LayoutCounter counter(w);
    w.label->setText(QStringLiteral("Fans at 2,315 RPM."));
    settle();
    EXPECT_EQ(counter.layouts, 0);
    expectLikeNew(w, "same height");

    w.label->setText(longText);  // wraps onto more lines
    settle();
    EXPECT_GT(counter.layouts, 0);
    expectLikeNew(w, "taller");

    // New widths after texts that kept the hints: narrower (more lines) and wider again.
    w.label->setText(QStringLiteral("Mail is making this Mac work hard, and its fans are at 2,315 RPM. Nothing else is."));
    for (const int width : {160, 420, 300}) {
        w.window.resize(width, 300);
        expectLikeNew(w, "new width");
        w.label->setText(width % 2 ? longText : QStringLiteral("Mail is making this Mac work hard, and its fans are at 2,316 RPM. Nothing else is."));
        expectLikeNew(w, "new width, then a new text");
    }

    // A text that keeps the height at the present width but not at one the layout asked
    // about before: going back to that width lays it out as new.
    w.window.resize(300, 300);
    settle();
    const int wide = w.gate->width();
    w.window.resize(160, 300);
    settle();
    const int narrow = w.gate->width();
    WrappingLabel probe;
    probe.setFont(w.label->font());
    const auto height = [&](const QString& text, int width) {
        probe.setText(text);
        return probe.heightForWidth(width);
    };
    const QStringList words = QStringLiteral("Mail is making this Mac work hard and its fans are at 2,314 RPM while "
                                             "Xcode builds and Safari plays a video in the background for now")
                                  .split(QLatin1Char(' '));
    // Two texts of the same height at the narrow width and not at the wide one.
    QString first, second;
    for (qsizetype a = 1; a <= words.size() && second.isEmpty(); ++a)
        for (qsizetype b = a + 1; b <= words.size() && second.isEmpty(); ++b) {
            const QString x = words.mid(0, a).join(QLatin1Char(' ')), y = words.mid(0, b).join(QLatin1Char(' '));
            if (height(x, narrow) == height(y, narrow) && height(x, wide) != height(y, wide)) first = x, second = y;
        }
    ASSERT_FALSE(second.isEmpty());
    w.label->setText(first);
    expectLikeNew(w, "the first at the narrow width");
    w.window.resize(300, 300);  // the layout asks about both widths for the first text
    expectLikeNew(w, "the first at the wide width");
    w.window.resize(160, 300);
    expectLikeNew(w, "the first at the narrow width again");
    w.label->setText(second);
    expectLikeNew(w, "the second, of the same height there");
    w.window.resize(300, 300);
    expectLikeNew(w, "wide again");

    // A change while hidden is laid out when shown.
    w.window.hide();
    w.label->setText(shortText);
    w.window.show();
    expectLikeNew(w, "changed while hidden");
}
