/*
 * Wraps child items into rows, leaving the arithmetic to flowLayoutSize and flowLayoutPlacement.
 * childSizes feeds both, so the size reported to the parent and the final placement rest on the
 * same hints. Items that are empty, such as hidden widgets, take part in neither, yet they stay in
 * the list and count towards its indexes.
 */
#include "Calvane/Controls/FlowLayout.hpp"

#include <cmath>

#include "Calvane/Controls/ControlGeometry.hpp"

namespace calvane {

FlowLayout::FlowLayout(double spacing, QWidget* parent) : QLayout(parent), spacing_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, and QLayout leaves deleting them to the subclass. Deleting an item
// does not delete the widget it holds.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::addItem(QLayoutItem* item) { items_.push_back(item); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < count() ? items_[static_cast<std::size_t>(index)] : nullptr;
}

// Ownership passes to the caller; an index out of range gives null, which also ends the
// destructor's loop.
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= count()) return nullptr;
    QLayoutItem* item = items_[static_cast<std::size_t>(index)];
    items_.erase(items_.begin() + index);
    invalidate();
    return item;
}

std::vector<QSizeF> FlowLayout::childSizes() const {
    std::vector<QSizeF> sizes;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) sizes.emplace_back(item->sizeHint());
    return sizes;
}

int FlowLayout::heightForWidth(int width) const {
    // Rounded up so that a fractional spacing cannot cut the last row: 42.5 becomes 43.
    return static_cast<int>(std::ceil(controls::flowLayoutSize(childSizes(), spacing_, double(width)).height()));
}

QSize FlowLayout::sizeHint() const {
    const QSizeF size = controls::flowLayoutSize(childSizes(), spacing_, std::nullopt);
    return QSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
}

QSize FlowLayout::minimumSize() const {
    QSize widest;
    for (const QSizeF& size : childSizes()) widest = widest.expandedTo(size.toSize());
    // Only the widest child limits the width. The height stays 0 because it depends on the width,
    // and heightForWidth answers that.
    return QSize(widest.width(), 0);
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    std::vector<QLayoutItem*> shown;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) shown.push_back(item);
    // Must skip the same items as the loop above, since origins[i] is applied to shown[i].
    const auto origins = controls::flowLayoutPlacement(childSizes(), spacing_, QRectF(rect));
    for (std::size_t i = 0; i < shown.size(); ++i)
        shown[i]->setGeometry(QRect(origins[i].toPoint(), shown[i]->sizeHint()));
}

}  // namespace calvane
