/*
 * Hosts the panel in a window that stays off screen, so that it can be laid out, measured, drawn
 * and read back as text. The constructor builds the window and the panel but leaves the final size
 * open; callers alternate `layout`, `fittingSize` and turns of the main loop until the size holds,
 * then draw. `settle` packages that cycle, and `recognizeText` runs it before drawing.
 */
#include "Calvane/DeveloperModes/PanelRenderer.hpp"

#include <cmath>

#include <QApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include "Calvane/DeveloperModes/TextRecognition/TextRecognizer.hpp"
#include "Calvane/DeveloperModes/WidgetSnapshot.hpp"
#include "Calvane/FanControlViews/FanControlCard.hpp"
#include "Calvane/Panel/Panel.hpp"
#include "Calvane/Panel/PanelSizing.hpp"
#include "Calvane/PanelSections/PanelSections.hpp"

namespace calvane {

void runMainLoopFor(double seconds) {
    QEventLoop loop;
    // The timer can only fire once `exec` below runs, so the quit cannot come too early. The
    // precise type avoids the tolerance of a coarse timer on waits as short as 30 ms.
    QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

void showOffscreen(QWidget& window) {
    // The attribute must be set before `show`, or the window would appear on the screen.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    if (QGuiApplication::primaryScreen()) {
        window.show();
        return;
    }
    // Windows of their own among the descendants (menus, pop-ups) stay as they are.
    for (QWidget* child : window.findChildren<QWidget*>())
        if (child->window() == &window && !(child->isHidden() && child->testAttribute(Qt::WA_WState_ExplicitShowHide)))
            child->setVisible(true);
}

PanelRenderer::PanelRenderer(HeatMonitor& monitor, std::optional<std::string> expandedKey, FanControl* fanControl)
    : window_(std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint)) {
    window_->setAutoFillBackground(true);  // the palette's window colour
    auto* column = new QVBoxLayout(window_.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    panel_ = new Panel(monitor, std::move(expandedKey), {}, fanControl);
    installPanelSections(*panel_);
    // Made inside the panel: a card without a parent would be a window of its own when it
    // shows itself, which needs a screen.
    if (fanControl) panel_->setSection(PanelSection::fanControlCard, new FanControlCard(*fanControl, monitor, panel_));
    column->addWidget(panel_);
    // The height of 900 is only a starting value, replaced when a caller fits the window.
    window_->resize(static_cast<int>(panelWidth), 900);
    showOffscreen(*window_);
}

PanelRenderer::~PanelRenderer() = default;

void PanelRenderer::layout() {
    window_->ensurePolished();
    // Pending layout requests are delivered now, not at the next loop turn, so that activating the
    // layout and measuring work on current sizes. Polishing comes first because a style can change
    // fonts and with them the size hints.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (window_->layout()) window_->layout()->activate();
    panel_->measure();
}

QSize PanelRenderer::fittingSize() const { return panel_->sizeHint(); }

void PanelRenderer::settle() {
    for (int pass = 0; pass < 4; ++pass) {
        runMainLoopFor(0.03);
        layout();
        // The size is read anew in each pass, since a resize or a loop turn can change what the
        // panel prefers.
        const QSize fitting = fittingSize();
        if (fitting != window_->size()) {
            window_->resize(fitting);
            layout();
        }
    }
}

// This draws the window as it stands, so a caller that needs the fitted size has to call `settle`
// first.
std::optional<QImage> PanelRenderer::render() { return renderAtTwiceSize(*window_); }

RecognizedText PanelRenderer::recognizeText() {
    settle();
    const auto image = render();
    // Without an image the result is still assessed, and the panel's overflow state is passed on
    // in both cases.
    if (!image) return assessRead(std::nullopt, panel_->overflows());
    return calvane::recognizeText(*image, panel_->overflows());
}

}  // namespace calvane
