#include "Platform/XPC/RefusalLog.hpp"

#include <chrono>

namespace calvane::xpc {

RefusalLog::RefusalLog(Clock clock) : clock_(std::move(clock)) {}

void RefusalLog::setClock(Clock clock) {
    std::lock_guard guard(mutex_);
    clock_ = std::move(clock);
    users_.clear();  // counted on the old clock
}

void RefusalLog::refused(uid_t uid, const Logger& logger, const std::string& line) {
    std::lock_guard guard(mutex_);
    const double now = clock_();
    flushLocked(now);
    const auto [user, first] = users_.try_emplace(uid, Counted{now, 0, &logger});
    if (!first) {
        ++user->second.more;
        return;
    }
    logger.error(line);
}

std::optional<double> RefusalLog::flush() {
    std::lock_guard guard(mutex_);
    return flushLocked(clock_());
}

std::optional<double> RefusalLog::flushLocked(double now) {
    std::optional<double> next;
    for (auto user = users_.begin(); user != users_.end();) {
        const double due = user->second.since + summaryPeriod;
        if (now < due) {
            next = std::min(next.value_or(due - now), due - now);
            ++user;
            continue;
        }
        if (user->second.more > 0)
            user->second.logger->error("Refused " + std::to_string(user->second.more) + " more connections of user " +
                                       std::to_string(user->first) + " in the last minute");
        user = users_.erase(user);
    }
    return next;
}

double RefusalLog::steadyClock() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

RefusalLog& refusalLog() {
    static RefusalLog log;
    return log;
}

}  // namespace calvane::xpc
