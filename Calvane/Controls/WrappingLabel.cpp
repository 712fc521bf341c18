/*
 * Answers size questions from kept results and asks QLabel only for what is not kept. Changes are
 * noticed when a question is asked, not when a setter runs, so each of the three overrides must
 * call keepOrForget() before it reads a kept value.
 */
#include "Calvane/Controls/WrappingLabel.hpp"

namespace calvane {

WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setText(text);
    // Value-initialised entries would read as width 0 with height 0 and answer a query for width 0
    // wrongly; -1 marks them unused.
    heights_.fill({-1, 0});
}

WrappingLabel::Inputs WrappingLabel::inputsNow() const {
    return Inputs{font(),
                  contentsMargins(),
                  margin(),
                  indent(),
                  static_cast<int>(alignment()),
                  logicalDpiY(),
                  minimumSize(),
                  maximumSize(),
                  static_cast<int>(textFormat()),
                  wordWrap(),
                  static_cast<int>(textInteractionFlags()),
                  buddy() != nullptr,
                  static_cast<int>(layoutDirection()),
                  frameWidth()};
}

void WrappingLabel::keepOrForget() const {
    const Inputs now = inputsNow();
    const QString text = this->text();
    if (now == inputs_ && text == text_) return;
    inputs_ = now;
    text_ = text;
    hint_.reset();
    minimum_.reset();
    heights_.fill({-1, 0});
}

QSize WrappingLabel::sizeHint() const {
    keepOrForget();
    if (!hint_) hint_ = QLabel::sizeHint();
    return *hint_;
}

QSize WrappingLabel::minimumSizeHint() const {
    keepOrForget();
    if (!minimum_) minimum_ = QLabel::minimumSizeHint();
    return *minimum_;
}

int WrappingLabel::heightForWidth(int width) const {
    keepOrForget();
    for (const auto& [w, h] : heights_)
        if (w == width && width >= 0) return h;
    const int height = QLabel::heightForWidth(width);
    // The four entries are overwritten in turn, so a fifth distinct width replaces the oldest.
    // next_ need not be reset when the heights are forgotten, since any slot may then come first.
    heights_[next_] = {width, height};
    next_ = (next_ + 1) % heights_.size();
    return height;
}

}  // namespace calvane
