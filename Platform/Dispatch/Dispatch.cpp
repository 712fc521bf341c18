#include "Platform/Dispatch/Dispatch.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace calvane::dispatch {

double detail::clampedDelay(double seconds) {
    constexpr double longest = 1e9;
    if (!(seconds > 0)) return 0;
    return seconds < longest ? seconds : longest;
}

void Queue::requireCurrent() const {
    if (!isCurrent()) {
        std::fprintf(stderr, "dispatch: expected to run on queue \"%s\"\n", label().c_str());
        std::abort();
    }
}

// MARK: - TimerSource

std::shared_ptr<TimerSource> TimerSource::make(std::shared_ptr<Queue> queue, Clock clock) {
    return std::shared_ptr<TimerSource>(new TimerSource(std::move(queue), std::move(clock)));
}

TimerSource::TimerSource(std::shared_ptr<Queue> queue, Clock clock) : queue_(std::move(queue)), clock_(std::move(clock)) {}

TimerSource::~TimerSource() = default;

void TimerSource::setEventHandler(Work handler) {
    // The handler replaced (or refused) is destroyed after the lock is let go: what it holds
    // may reach back into this source.
    auto replacement = std::make_shared<Work>(std::move(handler));
    std::lock_guard lock(mutex_);
    if (!cancelled_) std::swap(handler_, replacement);
}

void TimerSource::schedule(double deadline, double repeating, double leeway) {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    ++generation_;
    // An interval that is not a positive finite number means a single firing.
    interval_ = (std::isfinite(repeating) && repeating > 0) ? repeating : INFINITY;
    leeway_ = (std::isfinite(leeway) && leeway > 0) ? leeway : 0;
    scheduled_ = true;
    const double delay = (std::isfinite(deadline) && deadline > 0) ? deadline : 0;
    nextDeadline_ = clock_() + delay;
    if (active_) armLocked(nextDeadline_);
}

void TimerSource::activate() {
    std::lock_guard lock(mutex_);
    if (cancelled_ || active_) return;
    active_ = true;
    if (scheduled_) armLocked(nextDeadline_);
}

void TimerSource::cancel() {
    std::shared_ptr<Work> dropped;
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    ++generation_;
    dropped = std::move(handler_);
}

bool TimerSource::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

double TimerSource::interval() const {
    std::lock_guard lock(mutex_);
    return interval_;
}

double TimerSource::leeway() const {
    std::lock_guard lock(mutex_);
    return leeway_;
}

void TimerSource::armLocked(double deadline) {
    nextDeadline_ = deadline;
    const unsigned long generation = generation_;
    std::weak_ptr<TimerSource> weak = weak_from_this();
    queue_->asyncAfterWithLeeway(deadline - clock_(), leeway_, [weak, generation] {
        if (auto timer = weak.lock()) timer->fire(generation);
    });
}

void TimerSource::fire(unsigned long generation) {
    std::shared_ptr<Work> handler;
    {
        std::lock_guard lock(mutex_);
        // A firing queued before a cancel or a new schedule is stale.
        if (cancelled_ || !active_ || generation != generation_) return;
        if (std::isfinite(interval_)) {
            const double now = clock_();
            double next = nextDeadline_ + interval_;
            if (next <= now) {
                // Fell behind: the missed firings collapse into this one.
                next = nextDeadline_ + interval_ * (std::floor((now - nextDeadline_) / interval_) + 1);
            }
            armLocked(next);
        } else {
            scheduled_ = false;
        }
        handler = handler_;
    }
    if (handler && *handler) (*handler)();
}

// MARK: - SignalSource

SignalSource::SignalSource(int signal, std::shared_ptr<Queue> queue) : signal_(signal), queue_(std::move(queue)) {}

SignalSource::~SignalSource() { cancel(); }

void SignalSource::setEventHandler(Work handler) {
    // As for timers: the old handler goes after the lock is let go.
    auto replacement = std::make_shared<Work>(std::move(handler));
    std::lock_guard lock(mutex_);
    if (!cancelled_) std::swap(handler_, replacement);
}

void SignalSource::setOnCancel(Work onCancel) {
    std::lock_guard lock(mutex_);
    onCancel_ = std::move(onCancel);
}

void SignalSource::activate() {
    std::lock_guard lock(mutex_);
    if (cancelled_ || active_) return;
    active_ = true;
    if (pending_) {
        // A signal arrived before activation: deliver it now.
        std::weak_ptr<SignalSource> weak = weak_from_this();
        queue_->async([weak] {
            if (auto source = weak.lock()) source->run();
        });
    }
}

void SignalSource::cancel() {
    Work onCancel;
    std::shared_ptr<Work> dropped;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        dropped = std::move(handler_);
        onCancel = std::move(onCancel_);
    }
    if (onCancel) onCancel();
}

bool SignalSource::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void SignalSource::deliver() {
    std::lock_guard lock(mutex_);
    if (cancelled_ || pending_) return;
    pending_ = true;
    if (!active_) return;
    std::weak_ptr<SignalSource> weak = weak_from_this();
    queue_->async([weak] {
        if (auto source = weak.lock()) source->run();
    });
}

void SignalSource::run() {
    std::shared_ptr<Work> handler;
    {
        std::lock_guard lock(mutex_);
        pending_ = false;
        if (cancelled_) return;
        handler = handler_;
    }
    if (handler && *handler) (*handler)();
}

}  // namespace calvane::dispatch
