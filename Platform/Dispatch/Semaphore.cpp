/*
 * Guards a count with a mutex: signal raises it and wakes one waiter, while a wait sleeps until it
 * is positive and then takes one.
 */
#include "Platform/Dispatch/Semaphore.hpp"

#include <chrono>

#include "Platform/Dispatch/Dispatch.hpp"

namespace calvane::dispatch {

void Semaphore::signal() {
    std::lock_guard lock(mutex_);
    ++value_;
    changed_.notify_one();
}

bool Semaphore::wait(double seconds) {
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(detail::clampedDelay(seconds)));
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wake-ups; a timeout leaves the count as it was.
    if (!changed_.wait_for(lock, limit, [this] { return value_ > 0; })) return false;
    --value_;
    return true;
}

void Semaphore::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return value_ > 0; });
    --value_;
}

}  // namespace calvane::dispatch
