// Dispatch on real threads over Asio: each serial queue has a thread of its own (at a lower
// priority for utility work, its timer slack following its timers' leeway), signals
// arrive through a watcher thread, and the main queue is bound to whatever runs the
// program's main thread (an Asio loop here; a GUI event loop implements `Queue` the same way).
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Platform/Dispatch/Dispatch.hpp"

namespace calvane::dispatch {

namespace detail {
struct AsioLoop;
class AsioSerialQueue;
}  // namespace detail

// A main queue served by an Asio loop on the thread that calls `dispatchMain()`, for programs
// without a GUI event loop. Work queued before `dispatchMain()` waits for it. The queue must
// outlive its run.
class AsioMainQueue final : public Queue {
public:
    explicit AsioMainQueue(std::string label = "app.calvane.main");
    ~AsioMainQueue() override;

    const std::string& label() const override;
    void async(Work work) override;
    void asyncAfter(double seconds, Work work) override;
    bool isCurrent() const override;

    // Serves the queue on the calling thread until `stop()`.
    void dispatchMain();
    // Makes the running `dispatchMain()` return once the current work item ends, or the next
    // one return at once when none runs; callable from any thread. Work still queued runs at
    // the next `dispatchMain()`.
    void stop();

protected:
    void syncWork(const Work& work) override;

private:
    std::shared_ptr<detail::AsioLoop> loop_;
    std::mutex runMutex_;
    bool stopPending_ = false;
};

class SystemDispatch final : public Dispatch {
public:
    // `mainQueue` is the program's main-thread queue (for instance an `AsioMainQueue`).
    explicit SystemDispatch(std::shared_ptr<Queue> mainQueue);
    ~SystemDispatch() override;

    using Dispatch::makeQueue;
    // Each queue's thread: a `utility` queue's runs `utilityNiceness` steps nicer than the
    // thread that made it. While timers wait on a queue, its thread's timer slack is the
    // smallest leeway among them (the default slack for plain delayed work), so the kernel
    // may coalesce the wake-up as a Mac would within the leeway.
    std::shared_ptr<Queue> makeQueue(std::string label, QualityOfService qos) override;

    static constexpr int utilityNiceness = 5;

    // A latency-critical activity: while one exists, queue threads keep the timer slack they
    // started with instead of taking their timers' leeway, so no timer is coalesced.
    class NoTimerCoalescing {
    public:
        NoTimerCoalescing();
        ~NoTimerCoalescing();
        NoTimerCoalescing(const NoTimerCoalescing&) = delete;
        NoTimerCoalescing& operator=(const NoTimerCoalescing&) = delete;
    };
    static bool coalescesTimers();

    std::shared_ptr<Queue> mainQueue() override;
    std::shared_ptr<TimerSource> makeTimer(std::shared_ptr<Queue> queue) override;
    std::shared_ptr<SignalSource> makeSignalSource(int signal, std::shared_ptr<Queue> queue) override;
    double now() const override;
    void sleep(double seconds) override;

    // The monotonic clock in seconds (CLOCK_MONOTONIC, the uptime), without a dispatcher.
    static double uptime();

private:
    std::shared_ptr<Queue> main_;
    std::mutex mutex_;
    std::shared_ptr<detail::AsioSerialQueue> signalWatcher_;
};

}  // namespace calvane::dispatch
