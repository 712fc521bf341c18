// The system power notifications, in the shape of the Mac's IORegisterForSystemPower and
// IOAllowPowerChange, over logind on the system D-Bus (sd-bus; no Qt). Registration holds a
// sleep delay lock. logind's PrepareForSleep(true) arrives as will-sleep, and the lock is
// let go when the receiver allows the change; PrepareForSleep(false) arrives as
// has-powered-on, and the lock is taken again. Signals count only when their sender is the
// current owner of org.freedesktop.login1. logind asks nothing before idle sleep, so
// can-sleep never arrives. Without a system bus, registration fails.
#pragma once

#include <cstdint>
#include <memory>

#include "Platform/Dispatch/Dispatch.hpp"

namespace calvane::power {

using io_object_t = uint32_t;
using io_connect_t = uint32_t;
using IOReturn = int32_t;

inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnBadArgument = static_cast<IOReturn>(0xe00002c2);

inline constexpr uint32_t kIOMessageCanSystemSleep = 0xE0000270;
inline constexpr uint32_t kIOMessageSystemWillSleep = 0xE0000280;
inline constexpr uint32_t kIOMessageSystemWillPowerOn = 0xE0000320;
inline constexpr uint32_t kIOMessageSystemHasPoweredOn = 0xE0000300;

// Where notifications are delivered: a dispatch queue once one is set.
struct IONotificationPort;
using IONotificationPortRef = IONotificationPort*;

// Called on the port's queue with the registration's `refcon`, the message type and its
// argument (for will-sleep, the id that IOAllowPowerChange takes).
using IOServiceInterestCallback = void (*)(void* refcon, io_object_t service, uint32_t messageType,
                                           void* messageArgument);

// Registers for the system's sleep and wake on the system bus (DBUS_SYSTEM_BUS_ADDRESS, else
// the standard one). Fills `*port` and `*notifier`; returns the root power connection, or 0
// (and fills nothing) when there is no system bus.
io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* port, IOServiceInterestCallback callback,
                                      io_object_t* notifier);
// Delivers the port's notifications on `queue`; none are delivered before.
void IONotificationPortSetDispatchQueue(IONotificationPortRef port, std::shared_ptr<dispatch::Queue> queue);
// Lets a will-sleep (or can-sleep) notification `notificationID` go on: the delay lock is let go.
IOReturn IOAllowPowerChange(io_connect_t kernelPort, intptr_t notificationID);
// Ends the registration; no notification begins after it returns.
IOReturn IODeregisterForSystemPower(io_object_t* notifier);
void IONotificationPortDestroy(IONotificationPortRef port);
IOReturn IOServiceClose(io_connect_t connect);

}  // namespace calvane::power
