// Opens the panel when the user clicks one of the application's notifications: the click
// is handled later, as work on the main queue, never inside the notification callback.
#pragma once

#include <functional>
#include <memory>

#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Notifications/NotificationCenter.hpp"

namespace calvane {

class NotificationDelegate {
public:
    NotificationDelegate();

    // Called on the main queue after a click; none: clicks do nothing.
    void setOnOpen(std::function<void()> onOpen) { state_->onOpen = std::move(onOpen); }
    // Becomes the handler of `center`'s notification actions; any action opens the panel.
    void install(NotificationCenter& center, std::shared_ptr<dispatch::Queue> mainQueue);
    // What a click does: queues onOpen on `mainQueue`.
    void didReceiveResponse(dispatch::Queue& mainQueue) const;

private:
    struct State {
        std::function<void()> onOpen;
    };
    std::shared_ptr<State> state_;
};

}  // namespace calvane
