/*
 * Keeps a list of handlers and calls those registered for an event on the thread that posts it.
 * mutex_ guards the list, and each observer has a lock of its own for the duration of its call. No
 * handler runs under mutex_, so handlers may add or remove observers. After removeObserver()
 * returns, the handler won't be started again.
 */
#include "Platform/Power/PowerHub.hpp"

#include <algorithm>

namespace calvane {

const std::array<PowerEvent, 2> PowerEvent::allCases = {willSleep, didWake};

std::string_view PowerEvent::rawValue() const { return value == willSleep ? "willSleep" : "didWake"; }

struct PowerHub::Observer {
    Observer(ObserverToken t, PowerEvent e, Handler h) : token(t), event(e), handler(std::move(h)) {}

    ObserverToken token;
    PowerEvent event;
    Handler handler;
    // Held while the handler runs; recursive so that a handler may remove itself.
    std::recursive_mutex calling;
    bool removed = false;  // guarded by `calling`
};

PowerHub& PowerHub::shared() {
    static PowerHub hub;
    return hub;
}

PowerHub::ObserverToken PowerHub::addObserver(PowerEvent event, Handler handler) {
    std::lock_guard lock(mutex_);
    const ObserverToken token = nextToken_++;
    observers_.push_back(std::make_shared<Observer>(token, event, std::move(handler)));
    return token;
}

void PowerHub::removeObserver(ObserverToken token) {
    std::shared_ptr<Observer> observer;
    {
        std::lock_guard lock(mutex_);
        const auto it = std::find_if(observers_.begin(), observers_.end(), [&](const auto& o) { return o->token == token; });
        if (it == observers_.end()) return;
        // This reference keeps the observer, and the lock taken below, alive after it leaves the
        // list.
        observer = *it;
        observers_.erase(it);
    }
    std::lock_guard calling(observer->calling);  // waits for a call under way on another thread
    observer->removed = true;
}

void PowerHub::post(PowerEvent event) {
    // A snapshot: observers added while the handlers run wait for the next post.
    std::vector<std::shared_ptr<Observer>> targets;
    {
        std::lock_guard lock(mutex_);
        for (const auto& observer : observers_)
            if (observer->event == event) targets.push_back(observer);
    }
    for (const auto& observer : targets) {
        std::lock_guard calling(observer->calling);
        // Catches an observer removed since the snapshot was taken.
        if (!observer->removed) observer->handler();
    }
}

}  // namespace calvane
