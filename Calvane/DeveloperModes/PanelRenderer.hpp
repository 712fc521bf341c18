// The popover's panel without a menu bar, a status item or a visible window: it sits in a
// frameless top-level window that is shown (so layout behaves as in use; see
// `showOffscreen`) but never reaches a screen, on the palette's window colour, without fan control. The window is fitted to
// the panel's own preferred size; what the panel shows is read back by text recognition.
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QSize>

#include "Calvane/DeveloperModes/TextRecognition/RecognizedText.hpp"

class QWidget;

namespace calvane {

class FanControl;
class HeatMonitor;
class Panel;

// Turns the main run loop until `seconds` from now.
void runMainLoopFor(double seconds);

// Shows a window that must never reach a screen, so that its children are shown and laid out
// as in use. Without any screen Qt cannot make the window (it would end the process), so its
// children are shown as showing it would (all but those hidden on purpose) and it is drawn
// without ever being made.
void showOffscreen(QWidget& window);

class PanelRenderer {
public:
    // The monitor (and the fan-control model, when given: the panel then shows its card)
    // must outlive the renderer. Neither lays out nor draws yet.
    explicit PanelRenderer(HeatMonitor& monitor, std::optional<std::string> expandedKey = std::nullopt,
                           FanControl* fanControl = nullptr);
    ~PanelRenderer();
    PanelRenderer(const PanelRenderer&) = delete;
    PanelRenderer& operator=(const PanelRenderer&) = delete;

    QWidget& window() const { return *window_; }
    Panel& panel() const { return *panel_; }

    // Polishes and lays out the window and the panel if they need it.
    void layout();
    // The panel's preferred size (the popover's own sizing).
    QSize fittingSize() const;
    // Four times: run the loop for 0.03 s, lay out, and resize the window to the fitting
    // size when it differs.
    void settle();
    // Settles, draws the window at twice its size and reads it.
    RecognizedText recognizeText();
    // The window drawn at twice its size; none when no image can be made.
    std::optional<QImage> render();

private:
    std::unique_ptr<QWidget> window_;
    Panel* panel_;  // owned by the window
};

}  // namespace calvane
