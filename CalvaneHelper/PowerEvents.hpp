// Tells the daemon when the machine is about to sleep and when it has woken. The handler
// runs on the power queue; a will-sleep is acknowledged only after it has returned, a
// can-sleep at once, and a has-powered-on needs no acknowledgement.
#pragma once

#include <functional>
#include <memory>

#include "CalvaneCore/FanControlProtocol.hpp"
#include "Platform/Dispatch/Dispatch.hpp"
#include "Platform/Power/SystemPower/SystemPower.hpp"

namespace calvane {

class PowerEvents {
public:
    using Handler = std::function<void(FanControlEvent)>;

    // Registered events, or none when registration failed.
    static std::unique_ptr<PowerEvents> make(dispatch::Dispatch& dispatch, Handler onEvent);
    // Returns once no handler runs any more: not to be called where a running handler waits
    // (on a queue the handler syncs to).
    ~PowerEvents();
    PowerEvents(const PowerEvents&) = delete;
    PowerEvents& operator=(const PowerEvents&) = delete;

    // What one notification does; public for tests.
    void notify(uint32_t messageType, void* messageArgument);

private:
    PowerEvents(dispatch::Dispatch& dispatch, Handler onEvent);

    Handler onEvent_;
    std::shared_ptr<dispatch::Queue> queue_;
    power::io_connect_t rootPort_ = 0;
    power::io_object_t notifier_ = 0;
    power::IONotificationPortRef port_ = nullptr;
};

}  // namespace calvane
