/*
 * Runs queues, timers and signal sources on a clock that is moved by hand. All queues put their
 * work into one shared map keyed by deadline and sequence number; advance takes items from its
 * front and runs them on the calling thread, moving the clock to each deadline. A thread-local
 * stack of queue ids tells isCurrent and sync whose work is running.
 */
#include "Platform/Dispatch/VirtualDispatch.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace calvane::dispatch {

namespace detail {

namespace {
// The virtual queues whose work runs on this thread, innermost last.
thread_local std::vector<unsigned long> currentQueues;
// Ids come from a counter, so due work left by a released queue is not mistaken for a later
// queue's.
std::atomic<unsigned long> nextQueueId{1};

// Marks a queue as current for one scope; the destructor keeps the stack balanced even if the work
// throws.
struct Running {
    explicit Running(unsigned long id) { currentQueues.push_back(id); }
    ~Running() { currentQueues.pop_back(); }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
};
}  // namespace

struct VirtualState {
    struct Item {
        unsigned long queue;
        Work work;
    };

    mutable std::mutex mutex;
    double now = 0;
    unsigned long sequence = 0;
    // Ordered by deadline, then by the order of queuing.
    std::map<std::pair<double, unsigned long>, Item> items;
    std::vector<std::weak_ptr<SignalSource>> signalSources;

    double currentTime() const {
        std::lock_guard lock(mutex);
        return now;
    }

    void enqueue(unsigned long queue, double delay, Work work) {
        std::lock_guard lock(mutex);
        // The sequence number keeps keys unique, as emplace would discard a second item with an
        // equal key. Two async calls at time 5 get (5, 0) and (5, 1) and run in that order.
        items.emplace(std::make_pair(now + clampedDelay(delay), sequence++), Item{queue, std::move(work)});
    }

    void advance(double seconds) {
        double target;
        {
            std::lock_guard lock(mutex);
            // The target is fixed before any work runs. From 10, advance(1) stops at 11: an item
            // due at 10.4 that queues more work 0.5 s later sees it run at 10.9, while a delay of
            // 0.7 leaves it waiting for 11.1.
            target = now + clampedDelay(seconds);
        }
        for (;;) {
            Item item;
            {
                std::lock_guard lock(mutex);
                if (items.empty() || items.begin()->first.first > target) break;
                auto first = items.begin();
                // After a sleep the clock may already be past this deadline, and it must not go
                // back.
                now = std::max(now, first->first.first);
                item = std::move(first->second);
                items.erase(first);
            }
            // The lock is released by now: the mutex is not recursive, and the work may queue more
            // work or read the time.
            Running running(item.queue);
            item.work();
        }
        std::lock_guard lock(mutex);
        // Work that slept may have passed the target: if an item due at 10 sleeps 3 s during
        // advance(1), the clock ends at 13, not 11.
        now = std::max(now, target);
    }

    // Drops a released queue's delayed work that is not yet due. The work is destroyed after
    // the lock is let go, since what it holds may release other queues.
    void dropDelayed(unsigned long queue) {
        // Declared before the lock, so it is destroyed after it; a queue released by this work
        // would lock the same mutex in its own dropDelayed.
        std::vector<Item> dropped;
        std::lock_guard lock(mutex);
        for (auto entry = items.begin(); entry != items.end();) {
            // Work due exactly now stays and still runs: with the clock at 5, an item for 5 is
            // kept and one for 5.1 is dropped.
            if (entry->second.queue == queue && entry->first.first > now) {
                dropped.push_back(std::move(entry->second));
                entry = items.erase(entry);
            } else {
                ++entry;
            }
        }
    }

    // Drops everything still waiting (the dispatcher is going away).
    void dropAll() {
        std::map<std::pair<double, unsigned long>, Item> dropped;
        std::lock_guard lock(mutex);
        dropped.swap(items);
    }
};

class VirtualQueue final : public Queue {
public:
    VirtualQueue(std::shared_ptr<VirtualState> state, std::string label)
        : state_(std::move(state)), label_(std::move(label)), id_(nextQueueId++) {}
    ~VirtualQueue() override { state_->dropDelayed(id_); }

    const std::string& label() const override { return label_; }
    void async(Work work) override { state_->enqueue(id_, 0, std::move(work)); }
    void asyncAfter(double seconds, Work work) override { state_->enqueue(id_, seconds, std::move(work)); }
    // Only the innermost queue counts, so a queue that syncs onto another is not current until
    // that work returns.
    bool isCurrent() const override { return !currentQueues.empty() && currentQueues.back() == id_; }

protected:
    void syncWork(const Work& work) override {
        if (isCurrent()) {
            work();
            return;
        }
        // From outside any work, what was queued before runs first, as on a real queue.
        if (currentQueues.empty()) state_->advance(0);
        // Inside another queue's work nothing is drained first, so no unrelated item runs in the
        // middle of it.
        Running running(id_);
        work();
    }

private:
    std::shared_ptr<VirtualState> state_;
    std::string label_;
    const unsigned long id_;
};

}  // namespace detail

using detail::VirtualQueue;

VirtualDispatch::VirtualDispatch(double start) : state_(std::make_shared<detail::VirtualState>()) {
    state_->now = start;
    main_ = std::make_shared<VirtualQueue>(state_, "app.calvane.main");
}

// Waiting work may hold a queue, which holds the state, which holds the work; emptying the map
// breaks that cycle.
VirtualDispatch::~VirtualDispatch() { state_->dropAll(); }

std::shared_ptr<Queue> VirtualDispatch::makeQueue(std::string label, QualityOfService) {
    return std::make_shared<VirtualQueue>(state_, std::move(label));
}

std::shared_ptr<Queue> VirtualDispatch::mainQueue() { return main_; }

std::shared_ptr<TimerSource> VirtualDispatch::makeTimer(std::shared_ptr<Queue> queue) {
    if (!queue) return nullptr;
    // The clock captures the state and not the dispatcher, so it stays readable for a timer that
    // outlives the dispatcher.
    return TimerSource::make(std::move(queue), [state = state_] { return state->currentTime(); });
}

std::shared_ptr<SignalSource> VirtualDispatch::makeSignalSource(int signal, std::shared_ptr<Queue> queue) {
    if (signal <= 0 || signal >= NSIG || !queue) return nullptr;
    auto source = std::make_shared<SignalSource>(signal, std::move(queue));
    std::lock_guard lock(state_->mutex);
    // The list holds weak references and does not keep sources alive; expired ones are cleared at
    // each registration.
    std::erase_if(state_->signalSources, [](const auto& weak) { return weak.expired(); });
    state_->signalSources.push_back(source);
    return source;
}

double VirtualDispatch::now() const { return state_->currentTime(); }

void VirtualDispatch::sleep(double seconds) {
    std::lock_guard lock(state_->mutex);
    state_->now += detail::clampedDelay(seconds);
}

void VirtualDispatch::advance(double seconds) { state_->advance(seconds); }

void VirtualDispatch::runPending() { state_->advance(0); }

void VirtualDispatch::raise(int signal) {
    // Sources are collected under the lock but delivered to after it is released, because delivery
    // queues work and that takes the same mutex.
    std::vector<std::shared_ptr<SignalSource>> targets;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& weak : state_->signalSources) {
            if (auto source = weak.lock(); source && source->signal() == signal) targets.push_back(source);
        }
    }
    for (const auto& source : targets) source->deliver();
}

std::size_t VirtualDispatch::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
}

}  // namespace calvane::dispatch
