#include "Calvane/Controls/HintGate.hpp"

#include <algorithm>

#include <QEvent>

namespace calvane {

namespace {
// A layout asks about a width or two per pass (its cache holds three).
constexpr std::size_t maximumWidths = 8;
}  // namespace

HintGate::HintGate(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
    child_->setParent(this);
    // The frame paints nothing of its own: resized, it needs painting only where it grew, and
    // the child repaints itself as its own size asks.
    setAttribute(Qt::WA_StaticContents);
    setSizePolicy(child_->sizePolicy());
    child_->setGeometry(rect());
}

QSize HintGate::sizeHint() const {
    handedHint_ = child_->sizeHint();
    return *handedHint_;
}

QSize HintGate::minimumSizeHint() const {
    handedMinimum_ = child_->minimumSizeHint();
    return *handedMinimum_;
}

bool HintGate::hasHeightForWidth() const { return child_->hasHeightForWidth(); }

int HintGate::heightForWidth(int width) const {
    const int height = child_->heightForWidth(width);
    const auto known = std::find_if(handedHeights_.begin(), handedHeights_.end(),
                                    [width](const auto& handed) { return handed.first == width; });
    if (known != handedHeights_.end())
        known->second = height;
    else if (handedHeights_.size() < maximumWidths)
        handedHeights_.emplace_back(width, height);
    else
        tooMany_ = true;
    return height;
}

void HintGate::check() {
    if (sizePolicy() != child_->sizePolicy()) {  // a wrapping label sets its own, for one
        forget();
        setSizePolicy(child_->sizePolicy());  // which asks a new layout
        return;
    }
    bool holds = !tooMany_ && (!handedHint_ || child_->sizeHint() == *handedHint_) &&
                 (!handedMinimum_ || child_->minimumSizeHint() == *handedMinimum_);
    for (const auto& [width, height] : handedHeights_) holds = holds && child_->heightForWidth(width) == height;
    if (holds) return;
    forget();
    updateGeometry();
}

void HintGate::forget() {
    handedHint_.reset();
    handedMinimum_.reset();
    handedHeights_.clear();
    tooMany_ = false;
}

bool HintGate::event(QEvent* event) {
    // The child asks its parent for a new layout when its hints may have changed; hidden, it
    // asks nothing, so showing checks too.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) check();
    return QWidget::event(event);
}

void HintGate::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    child_->setGeometry(rect());
}

}  // namespace calvane
