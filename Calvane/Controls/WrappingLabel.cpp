#include "Calvane/Controls/WrappingLabel.hpp"

namespace calvane {

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
}

int WrappingLabel::heightForWidth(int width) const {
    // Everything the height depends on, so that a kept height never outlives its inputs.
    Measured now{text(), font(), contentsMargins(), margin(), indent(), static_cast<int>(alignment()), logicalDpiY(), width, 0};
    now.height = measured_.height;
    if (now == measured_) return measured_.height;
    now.height = QLabel::heightForWidth(width);
    measured_ = now;
    return now.height;
}

}  // namespace calvane
