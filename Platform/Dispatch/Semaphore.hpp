// A counting semaphore with a timed wait, for the few paths that must block for an answer
// from another thread for a bounded time (quitting while a reply is outstanding).
#pragma once

#include <condition_variable>
#include <mutex>

namespace calvane::dispatch {

class Semaphore {
public:
    explicit Semaphore(long value = 0) : value_(value) {}

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // Raises the count, waking one waiter; callable from any thread.
    void signal();

    // Waits until the count is positive and lowers it: true; or false once `seconds` of real
    // time have passed (negative or not a number: no wait).
    bool wait(double seconds);
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    long value_;
};

}  // namespace calvane::dispatch
