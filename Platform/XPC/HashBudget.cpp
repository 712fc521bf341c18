#include "Platform/XPC/HashBudget.hpp"

#include <algorithm>

#include "Platform/XPC/Limits.hpp"
#include "Platform/XPC/RefusalLog.hpp"

namespace calvane::xpc {

HashBudget::HashBudget(Clock clock) : clock_(std::move(clock)) {}

void HashBudget::setClock(Clock clock) {
    std::lock_guard guard(mutex_);
    clock_ = std::move(clock);
    users_.clear();
}

bool HashBudget::spend(uid_t uid, std::uint64_t bytes) {
    std::lock_guard guard(mutex_);
    const double now = clock_(), full = double(limits().hashedBytesPerUser), rate = limits().hashedBytesPerSecond;
    const auto refilled = [&](const Left& left) { return std::min(full, left.bytes + std::max(0.0, now - left.at) * rate); };
    // Users whose budget filled up again are forgotten: the table holds recent spenders only.
    std::erase_if(users_, [&](const auto& user) { return user.first != uid && refilled(user.second) >= full; });
    const auto found = users_.find(uid);
    const double left = found == users_.end() ? full : refilled(found->second);
    if (double(bytes) > left) {
        users_[uid] = Left{left, now};
        return false;
    }
    users_[uid] = Left{left - double(bytes), now};
    return true;
}

HashBudget& hashBudget() {
    static HashBudget budget(RefusalLog::steadyClock);
    return budget;
}

codesign::HashGate hashGateOf(uid_t uid) {
    return [uid](off_t bytes) { return hashBudget().spend(uid, std::uint64_t(bytes)); };
}

}  // namespace calvane::xpc
