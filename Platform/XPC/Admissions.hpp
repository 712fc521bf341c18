// Admissions of new connections (the peer's check and the delegate's decision), off the
// thread that accepts and one at a time per user: each user with admissions waiting has a
// thread of its own while they last, so a slow check of one user's peer (a large program to
// hash) delays only that user's other connections, never another user's.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/types.h>

namespace calvane::xpc {

class Admissions {
public:
    Admissions() = default;
    Admissions(const Admissions&) = delete;
    Admissions& operator=(const Admissions&) = delete;
    ~Admissions() { drain(); }

    // Runs `admit` after the admissions of `uid` posted before it. After `drain`, drops it.
    void post(uid_t uid, std::function<void()> admit);
    // Takes no more, runs what waits and waits for it (except on a thread of its own).
    void drain();

private:
    struct Lane {
        std::deque<std::function<void()>> waiting;
        std::thread::id worker;
    };
    // Shared with the threads, which let go of it last: a thread that is done needs no join.
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        std::map<uid_t, Lane> lanes;  // only users with a thread at work
        bool closed = false;
    };
    static void run(const std::shared_ptr<State>& state, uid_t uid);

    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace calvane::xpc
