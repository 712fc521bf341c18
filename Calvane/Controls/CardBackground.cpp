#include "Calvane/Controls/CardBackground.hpp"

#include <QPainter>
#include <QVBoxLayout>

#include "Calvane/Controls/ControlGeometry.hpp"
#include "Calvane/Controls/Painting.hpp"

namespace calvane {

CardBackground::CardBackground(bool isHighlighted, QWidget* parent)
    : QWidget(parent), layout_(new QVBoxLayout(this)), highlighted_(isHighlighted) {
    const int padding = static_cast<int>(controls::cardPadding);
    layout_->setContentsMargins(padding, padding, padding, padding);
}

void CardBackground::setHighlighted(bool highlighted) {
    if (highlighted == highlighted_) return;
    highlighted_ = highlighted;
    update();
}

void CardBackground::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintCardBackground(painter, rect(), Theme::current(), highlighted_);
}

}  // namespace calvane
