/*
 * Turns a notification action into queued work that looks up onOpen only when it runs. That work
 * holds the state weakly, so a click still queued when the delegate is destroyed does nothing.
 */
#include "Calvane/CalvaneApp/NotificationDelegate.hpp"

namespace calvane {

NotificationDelegate::NotificationDelegate() : state_(std::make_shared<State>()) {}

void NotificationDelegate::install(NotificationCenter& center, std::shared_ptr<dispatch::Queue> mainQueue) {
    std::weak_ptr<State> weak = state_;
    center.setActionHandler([this, weak, mainQueue](const std::string&, const std::string&) {
        // An expired state means the delegate is gone, and `this` must not be touched.
        if (weak.lock()) didReceiveResponse(*mainQueue);
    });
}

void NotificationDelegate::didReceiveResponse(dispatch::Queue& mainQueue) const {
    std::weak_ptr<State> weak = state_;
    mainQueue.async([weak] {
        if (const auto state = weak.lock(); state && state->onOpen) state->onOpen();
    });
}

}  // namespace calvane
