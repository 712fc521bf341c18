// The process's sleep and wake notices: observers subscribe to "will sleep" and "did wake",
// and whoever learns of the event (the logind watcher, a test, a developer mode) posts it.
// Safe to use from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace calvane {

struct PowerEvent {
    enum Case { willSleep, didWake };
    Case value;

    constexpr PowerEvent(Case c) : value(c) {}
    static const std::array<PowerEvent, 2> allCases;

    // "willSleep", "didWake".
    std::string_view rawValue() const;

    friend bool operator==(PowerEvent, PowerEvent) = default;
};

class PowerHub {
public:
    using Handler = std::function<void()>;
    using ObserverToken = uint64_t;

    PowerHub() = default;
    PowerHub(const PowerHub&) = delete;
    PowerHub& operator=(const PowerHub&) = delete;

    // The hub the whole process shares.
    static PowerHub& shared();

    // Registers `handler` for `event`; the token removes it again.
    ObserverToken addObserver(PowerEvent event, Handler handler);

    // Once this returns, the handler is not running on another thread and never runs again
    // (called from inside the handler itself, the current call finishes). Unknown tokens are
    // ignored. A handler must not wait for a thread that is removing it.
    void removeObserver(ObserverToken token);

    // Calls the handlers registered for `event`, in the order they were added, on the calling
    // thread, and returns when all have finished. Observers added meanwhile are not called.
    void post(PowerEvent event);

private:
    struct Observer;

    std::mutex mutex_;
    std::vector<std::shared_ptr<Observer>> observers_;
    ObserverToken nextToken_ = 1;
};

}  // namespace calvane
