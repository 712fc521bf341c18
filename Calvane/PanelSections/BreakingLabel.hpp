// A plain-text label that wraps at spaces onto as many lines as its width needs and breaks a
// word too long for a line (a long one-word app name) instead of growing wider than its
// row. Text that wraps at spaces is laid out and drawn as a word-wrapping QLabel draws it.
#pragma once

#include <QLabel>

class QTextLayout;

namespace calvane {

class BreakingLabel : public QLabel {
    Q_OBJECT

public:
    explicit BreakingLabel(QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;
    // The lines of the text at `width`, for tests.
    QStringList linesAt(int width) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays out `layout` (of this label's text and font) at `width`; answers its height.
    double layOut(QTextLayout& layout, double width) const;
};

}  // namespace calvane
