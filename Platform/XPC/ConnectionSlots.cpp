#include "Platform/XPC/ConnectionSlots.hpp"

#include <algorithm>

#include "Platform/XPC/Limits.hpp"

namespace calvane::xpc {

ConnectionSlots::Slot& ConnectionSlots::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        if (owner_) owner_->release(uid_);
        owner_ = std::move(other.owner_);
        uid_ = other.uid_;
    }
    return *this;
}

ConnectionSlots::Slot::~Slot() {
    if (owner_) owner_->release(uid_);
}

std::optional<ConnectionSlots::Slot> ConnectionSlots::take(uid_t uid) {
    std::lock_guard guard(mutex_);
    auto& mine = byUser_[uid];
    // Root's share is kept for root: other users together hold the rest at most (when the
    // cap leaves room for more than one user's share).
    const std::size_t perUser = limits().connectionsPerUser, cap = limits().connectionsPerListener;
    const std::size_t rootsShare = perUser < cap ? std::min(perUser, cap - perUser) : 0;
    const bool othersFull = uid != 0 && held_ - heldByRoot() >= cap - rootsShare;
    if (held_ >= cap || mine >= perUser || othersFull) {
        if (mine == 0) byUser_.erase(uid);
        return std::nullopt;
    }
    ++mine;
    ++held_;
    return Slot(shared_from_this(), uid);
}

std::size_t ConnectionSlots::held() const {
    std::lock_guard guard(mutex_);
    return held_;
}

std::size_t ConnectionSlots::heldBy(uid_t uid) const {
    std::lock_guard guard(mutex_);
    const auto found = byUser_.find(uid);
    return found == byUser_.end() ? 0 : found->second;
}

std::size_t ConnectionSlots::heldByRoot() const {
    const auto found = byUser_.find(0);
    return found == byUser_.end() ? 0 : found->second;
}

void ConnectionSlots::release(uid_t uid) {
    std::lock_guard guard(mutex_);
    --held_;
    if (--byUser_[uid] == 0) byUser_.erase(uid);
}

}  // namespace calvane::xpc
