// Serial work queues, repeating timers and signal sources, shaped after the Mac's dispatch
// queues. Code is written against `Dispatch` and `Queue`; `SystemDispatch` runs it on real
// threads, `VirtualDispatch` on a manual clock for deterministic tests.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace calvane::dispatch {

using Work = std::function<void()>;

// Seconds on a monotonic clock (the system uptime on real queues, the manual clock in tests).
using Clock = std::function<double()>;

namespace detail {
// A delay in seconds made safe to use: not a number or negative is 0, at most about thirty years.
double clampedDelay(double seconds);
}  // namespace detail

// How the system should weigh a queue's work against other work. `utility` is long-running
// work the user does not wait for (a background sampler): it runs at a lower priority.
enum class QualityOfService { unspecified, utility };

// A serial queue: work items run one at a time, in the order they were queued.
// Handles are shared; a queue lives while someone holds it.
class Queue {
public:
    virtual ~Queue() = default;

    virtual const std::string& label() const = 0;

    // Queues `work` and returns at once.
    virtual void async(Work work) = 0;

    // Queues `work` to run no earlier than `seconds` from now (negative or not a number: now;
    // delays are capped at about thirty years). Delayed work not yet due when the queue is
    // released is dropped; work queued with `async` still runs.
    virtual void asyncAfter(double seconds, Work work) = 0;

    // `asyncAfter` for a timer's firing that may come up to `leeway` seconds late, so that
    // the system can coalesce wake-ups. Queues without such a notion ignore the leeway.
    virtual void asyncAfterWithLeeway(double seconds, double leeway, Work work) {
        (void)leeway;
        asyncAfter(seconds, std::move(work));
    }

    // True while the calling code runs as one of this queue's work items (or a timer or
    // signal handler delivered on it).
    virtual bool isCurrent() const = 0;

    // Stops the process with a message when not called from this queue's own work.
    void requireCurrent() const;

    // Runs `work` on the queue after everything queued before it, waits for it and returns its
    // result. Called from the queue's own work it runs inline at once instead of deadlocking.
    template <class F>
    std::invoke_result_t<F&> sync(F&& work) {
        using R = std::invoke_result_t<F&>;
        if constexpr (std::is_void_v<R>) {
            syncWork([&work] { work(); });
        } else {
            std::optional<R> result;
            syncWork([&] { result.emplace(work()); });
            return std::move(*result);
        }
    }

protected:
    // Runs `work` on the queue and returns when it has run (inline when already on the queue).
    virtual void syncWork(const Work& work) = 0;
};

// A repeating timer delivered on a queue. Create it with `Dispatch::makeTimer`, give it a
// handler, `schedule` it and `activate` it. Firings that fall behind are coalesced into one;
// the leeway is how late a firing may come (handed to the queue's wait, never used to fire
// early).
class TimerSource : public std::enable_shared_from_this<TimerSource> {
public:
    static std::shared_ptr<TimerSource> make(std::shared_ptr<Queue> queue, Clock clock);
    ~TimerSource();

    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;

    void setEventHandler(Work handler);

    // First firing `deadline` seconds from now (0: at once), then every `repeating` seconds
    // (a positive finite interval). Scheduling again, also while active, replaces the old
    // schedule: the next firing follows the new one.
    void schedule(double deadline, double repeating, double leeway);

    // Starts delivery; the first firing follows the schedule. Further calls do nothing.
    void activate();
    void resume() { activate(); }

    // No firing begins after this returns (a handler that has already begun on the queue
    // runs to its end). The handler is dropped. Dropping the last reference also cancels.
    void cancel();
    bool isCancelled() const;

    double interval() const;
    double leeway() const;

private:
    TimerSource(std::shared_ptr<Queue> queue, Clock clock);
    void armLocked(double deadline);
    void fire(unsigned long generation);

    std::shared_ptr<Queue> queue_;
    Clock clock_;
    mutable std::mutex mutex_;
    std::shared_ptr<Work> handler_;
    double nextDeadline_ = 0;
    double interval_ = 0;
    double leeway_ = 0;
    bool scheduled_ = false;
    bool active_ = false;
    bool cancelled_ = false;
    unsigned long generation_ = 0;
};

// Delivers a process signal as work on a queue. Create it with `Dispatch::makeSignalSource`,
// then `activate`. Signals that arrive before the handler runs are merged into one delivery.
class SignalSource : public std::enable_shared_from_this<SignalSource> {
public:
    SignalSource(int signal, std::shared_ptr<Queue> queue);
    ~SignalSource();

    SignalSource(const SignalSource&) = delete;
    SignalSource& operator=(const SignalSource&) = delete;

    int signal() const { return signal_; }
    void setEventHandler(Work handler);
    void activate();
    void resume() { activate(); }
    // No delivery begins after this returns; the handler is dropped and the watch removed.
    void cancel();
    bool isCancelled() const;

    // Called by the dispatcher when the signal arrived.
    void deliver();
    // What the dispatcher does to stop watching; run once, at cancel or destruction.
    void setOnCancel(Work onCancel);

private:
    void run();

    const int signal_;
    std::shared_ptr<Queue> queue_;
    mutable std::mutex mutex_;
    std::shared_ptr<Work> handler_;
    Work onCancel_;
    bool active_ = false;
    bool cancelled_ = false;
    bool pending_ = false;
};

// The factory and clock that code is written against.
class Dispatch {
public:
    virtual ~Dispatch() = default;

    // A new serial queue with its own thread (real) or on the manual clock (virtual).
    virtual std::shared_ptr<Queue> makeQueue(std::string label, QualityOfService qos) = 0;
    std::shared_ptr<Queue> makeQueue(std::string label) { return makeQueue(std::move(label), QualityOfService::unspecified); }

    // The queue of the program's main thread.
    virtual std::shared_ptr<Queue> mainQueue() = 0;

    // A timer delivered on `queue` (none without a queue), not yet scheduled or active.
    virtual std::shared_ptr<TimerSource> makeTimer(std::shared_ptr<Queue> queue) = 0;

    // A source for `signal` on `queue`, or none when the signal cannot be watched. The source
    // keeps the signal from ending the process while it exists; when the last source of a
    // signal goes, the signal's earlier disposition (for instance ignore) comes back.
    virtual std::shared_ptr<SignalSource> makeSignalSource(int signal, std::shared_ptr<Queue> queue) = 0;

    // Seconds on the monotonic clock that timers and delays use.
    virtual double now() const = 0;

    // Blocks the calling work for `seconds` (virtual time: moves the clock, runs nothing).
    virtual void sleep(double seconds) = 0;
};

}  // namespace calvane::dispatch
