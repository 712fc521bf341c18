// Dispatch on a manual clock, for deterministic tests: all queues share one ordered list of
// work, and the thread that calls `advance` runs it, in deadline order, queue order at equal
// deadlines. Nothing runs by itself; time moves only through `advance` and `sleep`.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "Platform/Dispatch/Dispatch.hpp"

namespace calvane::dispatch {

namespace detail {
struct VirtualState;
}

class VirtualDispatch final : public Dispatch {
public:
    // The clock starts at `start` seconds.
    explicit VirtualDispatch(double start = 0);
    ~VirtualDispatch() override;

    // A queue on the manual clock. `sync` from outside any work first runs the work that is
    // due, then runs its own inline; from inside work it runs inline at once.
    using Dispatch::makeQueue;
    std::shared_ptr<Queue> makeQueue(std::string label, QualityOfService qos) override;
    std::shared_ptr<Queue> mainQueue() override;
    std::shared_ptr<TimerSource> makeTimer(std::shared_ptr<Queue> queue) override;
    // Sources receive only what `raise` delivers; real signals are not touched.
    std::shared_ptr<SignalSource> makeSignalSource(int signal, std::shared_ptr<Queue> queue) override;

    double now() const override;
    // Moves the clock on by `seconds` without running anything (the calling work is busy);
    // what fell due runs at the next `advance`, in deadline order.
    void sleep(double seconds) override;

    // Runs, on the calling thread, everything due up to now + `seconds`, including work that
    // this work queues for that span. While an item runs, `now()` reads its deadline; at the
    // end the clock stands at now + `seconds` (or later, after a `sleep`).
    void advance(double seconds);
    // Runs the work that is due now: `advance(0)`.
    void runPending();

    // Delivers `signal` to its active sources, as work on their queues.
    void raise(int signal);

    // Work items waiting, due or not.
    std::size_t pendingCount() const;

private:
    std::shared_ptr<detail::VirtualState> state_;
    std::shared_ptr<Queue> main_;
};

}  // namespace calvane::dispatch
