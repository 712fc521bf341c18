/*
 * Appends each point and then trims the front, so a capacity of 0 leaves the list empty.
 */
#include "CalvaneCore/History.hpp"

#include <utility>

namespace calvane {

void History::append(Point point) {
    points_.push_back(std::move(point));
    if (points_.size() > capacity_) {
        const auto excess = static_cast<std::ptrdiff_t>(points_.size() - capacity_);
        points_.erase(points_.begin(), points_.begin() + excess);
    }
}

}  // namespace calvane
