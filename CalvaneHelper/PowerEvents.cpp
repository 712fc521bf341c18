/*
 * Translates the system's power messages into sleep and wake events for one handler, on a queue of
 * its own. make registers first and then attaches the notification port to that queue, where
 * notify runs. Destruction deregisters before it drains the queue, so it must not happen on that
 * queue.
 */
#include "CalvaneHelper/PowerEvents.hpp"

namespace calvane {

PowerEvents::PowerEvents(dispatch::Dispatch& dispatch, Handler onEvent)
    : onEvent_(std::move(onEvent)), queue_(dispatch.makeQueue("app.calvane.helper.power")) {}

std::unique_ptr<PowerEvents> PowerEvents::make(dispatch::Dispatch& dispatch, Handler onEvent) {
    std::unique_ptr<PowerEvents> events(new PowerEvents(dispatch, std::move(onEvent)));
    // The raw pointer stays valid because the object lives on the heap and deregisters in its
    // destructor.
    events->rootPort_ = power::IORegisterForSystemPower(
        events.get(), &events->port_,
        [](void* refcon, power::io_object_t, uint32_t messageType, void* argument) {
            if (refcon) static_cast<PowerEvents*>(refcon)->notify(messageType, argument);
        },
        &events->notifier_);
    // Returning here destroys the object, whose destructor tests each handle and frees only what
    // was obtained.
    if (events->rootPort_ == 0 || !events->port_) return nullptr;
    power::IONotificationPortSetDispatchQueue(events->port_, events->queue_);
    return events;
}

PowerEvents::~PowerEvents() {
    if (notifier_ != 0) power::IODeregisterForSystemPower(&notifier_);
    if (port_) power::IONotificationPortDestroy(port_);
    if (rootPort_ != 0) power::IOServiceClose(rootPort_);
    // Deregistered, no new notification starts; one already running on the power queue ends
    // before the handler it calls is destroyed with this object.
    if (queue_) queue_->sync([] {});
}

void PowerEvents::notify(uint32_t messageType, void* messageArgument) {
    switch (messageType) {
    case power::kIOMessageSystemWillSleep:
        onEvent_(FanControlEvent::sleep);
        // The system delays sleep until this answer, so the handler returns first.
        power::IOAllowPowerChange(rootPort_, reinterpret_cast<intptr_t>(messageArgument));
        break;
    case power::kIOMessageCanSystemSleep:
        // Only a question whether idle sleep may begin; it is allowed without an event, as sleep
        // may not follow.
        power::IOAllowPowerChange(rootPort_, reinterpret_cast<intptr_t>(messageArgument));
        break;
    case power::kIOMessageSystemHasPoweredOn:
        onEvent_(FanControlEvent::wake);
        break;
    default:
        break;
    }
}

}  // namespace calvane
