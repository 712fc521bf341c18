// A frame around one widget (a label whose text changes often) that hands the widget's size
// hints to the layout it stands in, and tells that layout of a change only when the hints it
// handed out no longer hold. A new text that leaves them as they were (the same height at
// every width the layout asked about) repaints the widget alone: the widgets around it are
// not laid out again. The widget fills the frame.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QSize>
#include <QWidget>

namespace calvane {

class HintGate : public QWidget {
    Q_OBJECT

public:
    // Takes `child` (and its size policy) into the frame.
    explicit HintGate(QWidget* child, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

    // Compares the child's hints with those handed out, and asks a new layout when any
    // differs. Called after changing the child; a change the child announces itself (a new
    // font, say) is checked on its own, as is any change while hidden when shown again.
    void check();

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void forget();

    QWidget* child_;
    // What the layout was told since it last laid the frame out; any answer may be kept in its
    // caches, so all of them must still hold for the layout to stay as it is.
    mutable std::optional<QSize> handedHint_;
    mutable std::optional<QSize> handedMinimum_;
    mutable std::vector<std::pair<int, int>> handedHeights_;  // width and height
    mutable bool tooMany_ = false;                             // more widths than kept
};

}  // namespace calvane
