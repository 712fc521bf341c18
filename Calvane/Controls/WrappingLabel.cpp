#include "Calvane/Controls/WrappingLabel.hpp"

namespace calvane {

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
    heights_.fill({-1, 0});
}

int WrappingLabel::heightForWidth(int width) const {
    const Inputs now{text(), font(), contentsMargins(), margin(), indent(), static_cast<int>(alignment()), logicalDpiY()};
    if (!(now == inputs_)) {
        inputs_ = now;
        heights_.fill({-1, 0});
    }
    for (const auto& [w, h] : heights_)
        if (w == width && width >= 0) return h;
    const int height = QLabel::heightForWidth(width);
    heights_[next_] = {width, height};
    next_ = (next_ + 1) % heights_.size();
    return height;
}

}  // namespace calvane
