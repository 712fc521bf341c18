/*
 * Turns logind's PrepareForSleep signals into callbacks on a dispatch queue, holding a sleep delay
 * lock in between. Registering opens a bus connection, enters the registration in a process-wide
 * registry under a number, asks for the lock and starts a thread that serves the connection. A
 * signal runs prepareForSleep on that thread, which queues the callback; the receiver answers
 * through IOAllowPowerChange, which finds the registration by its number and closes the lock.
 * Deregistering stops the thread, and IOServiceClose also drops the registry's reference.
 */
#include "Platform/Power/SystemPower/SystemPower.hpp"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include "Platform/Files/Fd.hpp"

namespace calvane::power {
namespace {

constexpr const char* login1 = "org.freedesktop.login1";
constexpr const char* login1Path = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";

// One registration: its bus, the thread that serves it, and the delay lock.
struct Registration {
    void* refcon = nullptr;
    IOServiceInterestCallback callback = nullptr;
    sd_bus* bus = nullptr;
    sd_bus_slot* match = nullptr;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<bool> active{true};
    const Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};  // wakes the bus thread to stop; registration needs it

    std::mutex mutex;  // guards the fields below
    std::shared_ptr<dispatch::Queue> queue;
    Fd lock;
    intptr_t sleepID = 0;  // of the will-sleep notification not yet allowed; 0 when none

    // The thread must be joined or detached by now, since destroying a joinable std::thread ends
    // the process. The lock's descriptor closes afterwards, with the other members.
    ~Registration() {
        sd_bus_slot_unref(match);
        sd_bus_flush_close_unref(bus);
    }

    // On the bus thread: asks logind for a sleep delay lock unless one is held.
    void takeLock() {
        {
            // The mutex is not held across the blocking D-Bus call below, so the lock is looked at
            // again before it is stored; a surplus descriptor closes with `fd`.
            std::lock_guard guard(mutex);
            if (lock) return;
        }
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        int carried = -1;
        Fd fd;
        if (sd_bus_call_method(bus, login1, login1Path, managerInterface, "Inhibit", &error, &reply, "ssss", "sleep",
                               "Calvane", "Gives the fans back to the system before sleep", "delay") >= 0 &&
            sd_bus_message_read(reply, "h", &carried) >= 0 && carried >= 0)
            fd = Fd(::fcntl(carried, F_DUPFD_CLOEXEC, 3));  // the message owns the one it carried
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        if (!fd) return;
        std::lock_guard guard(mutex);
        if (!lock) lock = std::move(fd);
    }

    // Whether `sender` is the bus name that owns org.freedesktop.login1 right now.
    bool isLogind(const char* sender) {
        // A signal carries its sender's unique name, such as :1.7, so the bus daemon is asked
        // which unique name owns login1 and the two are compared. A failed call counts as no
        // match.
        if (!sender) return false;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        sd_bus_message* reply = nullptr;
        const char* owner = nullptr;
        bool same = false;
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", &error, &reply, "s", login1) >= 0 &&
            sd_bus_message_read(reply, "s", &owner) >= 0 && owner)
            same = std::string(owner) == sender;
        sd_bus_message_unref(reply);
        sd_bus_error_free(&error);
        return same;
    }

    // Copies the queue under the mutex and posts outside it. With no queue set the notification is
    // dropped, not kept for later. The task holds `self`, so the registration outlives a close
    // that comes before it runs.
    void deliver(std::shared_ptr<Registration> self, uint32_t message, intptr_t argument) {
        std::shared_ptr<dispatch::Queue> target;
        {
            std::lock_guard guard(mutex);
            target = queue;
        }
        if (!target) return;
        target->async([self, message, argument] {
            if (!self->active) return;
            self->callback(self->refcon, 0, message, reinterpret_cast<void*>(argument));
        });
    }

    // Ends the bus thread's wait at once.
    void stop() {
        // Set before the write, so the thread that the eventfd wakes finds it true.
        stopping = true;
        const uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
    }

    // Sleeps until the bus has something to do, sd-bus's own deadline passes or stop() is
    // called; an idle bus costs no wake-ups.
    bool waitForBus() {
        const int fd = sd_bus_get_fd(bus);
        const int events = sd_bus_get_events(bus);
        if (fd < 0 || events < 0) return false;
        uint64_t deadline = 0;
        int timeout = -1;
        // The deadline is an absolute monotonic time in microseconds, while poll wants
        // milliseconds from now: 1500 µs left becomes (1500 + 999) / 1000 = 2 ms. The cap of 60000
        // keeps the value within int; a wait cut short by it just goes round the loop in serve
        // again.
        if (sd_bus_get_timeout(bus, &deadline) >= 0 && deadline != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const uint64_t nowUs = uint64_t(now.tv_sec) * 1000000 + uint64_t(now.tv_nsec) / 1000;
            // Rounded up, so that the wait never ends just before the deadline.
            timeout = deadline <= nowUs ? 0 : int(std::min<uint64_t>((deadline - nowUs + 999) / 1000, 60000));
        }
        pollfd fds[2] = {{fd, short(events), 0}, {wake.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        return ready >= 0 || errno == EINTR;
    }

    void serve(std::shared_ptr<Registration> self) {
        while (!stopping) {
            const int r = sd_bus_process(bus, nullptr);
            if (r < 0) break;  // the bus is gone
            // sd-bus may already hold further messages read from the socket, which poll would not
            // report, so they are worked off before the thread waits.
            if (r > 0) continue;
            if (stopping || !waitForBus()) break;
        }
        (void)self;
    }
};

struct Registry {
    std::mutex mutex;
    uint32_t next = 1;
    std::map<uint32_t, std::shared_ptr<Registration>> registrations;
};

Registry& registry() {
    // Never destroyed, so a bus thread still running while the process exits can go on using it.
    static Registry* const r = new Registry;
    return *r;
}

std::shared_ptr<Registration> find(uint32_t handle) {
    auto& r = registry();
    std::lock_guard guard(r.mutex);
    const auto it = r.registrations.find(handle);
    return it == r.registrations.end() ? nullptr : it->second;
}

// Starts at 1 because 0 in sleepID means that no notification is waiting.
intptr_t nextSleepID() {
    static std::atomic<intptr_t> next{1};
    return next++;
}

int prepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* registration = static_cast<Registration*>(userdata);
    if (!registration->isLogind(sd_bus_message_get_sender(message))) return 0;
    int sleeping = 0;
    if (sd_bus_message_read(message, "b", &sleeping) < 0) return 0;
    // sd-bus hands over a bare pointer, but the queued callback needs shared ownership, so the
    // owning entry is looked up by address. Once IOServiceClose has removed it, the signal is
    // ignored.
    const auto self = [&] {
        auto& r = registry();
        std::lock_guard guard(r.mutex);
        for (const auto& [handle, entry] : r.registrations)
            if (entry.get() == registration) return entry;
        return std::shared_ptr<Registration>();
    }();
    if (!self) return 0;
    if (sleeping) {
        const intptr_t id = nextSleepID();
        {
            // Stored before delivery, since the receiver may allow the change as soon as the
            // callback is queued.
            std::lock_guard guard(self->mutex);
            self->sleepID = id;
        }
        self->deliver(self, kIOMessageSystemWillSleep, id);
    } else {
        {
            // A late IOAllowPowerChange for the finished sleep now has no effect: if 5 was
            // pending, allowing 5 no longer matches and the new lock stays held. The lock is asked
            // for before the receiver hears of the wake.
            std::lock_guard guard(self->mutex);
            self->sleepID = 0;
        }
        self->takeLock();
        self->deliver(self, kIOMessageSystemHasPoweredOn, 0);
    }
    return 0;
}

}  // namespace

struct IONotificationPort {
    std::weak_ptr<Registration> registration;
};

io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* port, IOServiceInterestCallback callback,
                                      io_object_t* notifier) {
    if (!port || !notifier || !callback) return 0;
    auto registration = std::make_shared<Registration>();
    registration->refcon = refcon;
    registration->callback = callback;
    if (!registration->wake) return 0;
    if (sd_bus_open_system(&registration->bus) < 0) {
        registration->bus = nullptr;
        return 0;
    }
    if (sd_bus_match_signal(registration->bus, &registration->match, login1, login1Path, managerInterface,
                            "PrepareForSleep", prepareForSleep, registration.get()) < 0)
        return 0;
    uint32_t handle = 0;
    {
        // Entered before the thread starts, because prepareForSleep ignores a registration it
        // cannot find here. Numbering from 1 leaves 0 to mean failure.
        auto& r = registry();
        std::lock_guard guard(r.mutex);
        handle = r.next++;
        r.registrations.emplace(handle, registration);
    }
    // Runs while no bus thread exists yet, so the connection has one user at a time. A request
    // that fails does not fail the registration; sleep is then simply not delayed.
    registration->takeLock();
    registration->thread = std::thread([registration] { registration->serve(registration); });
    *port = new IONotificationPort{registration};
    *notifier = handle;
    return handle;
}

void IONotificationPortSetDispatchQueue(IONotificationPortRef port, std::shared_ptr<dispatch::Queue> queue) {
    if (!port) return;
    if (const auto registration = port->registration.lock()) {
        std::lock_guard guard(registration->mutex);
        registration->queue = std::move(queue);
    }
}

IOReturn IOAllowPowerChange(io_connect_t kernelPort, intptr_t notificationID) {
    const auto registration = find(kernelPort);
    if (!registration) return kIOReturnBadArgument;
    std::lock_guard guard(registration->mutex);
    // A stale or repeated id changes nothing, yet the answer is still success.
    if (notificationID != 0 && notificationID == registration->sleepID && registration->lock) {
        registration->lock.reset();  // logind goes on once every delay lock is closed
        registration->sleepID = 0;
    }
    return kIOReturnSuccess;
}

// Leaves the registry entry in place, so the connection number stays valid until IOServiceClose.
IOReturn IODeregisterForSystemPower(io_object_t* notifier) {
    if (!notifier) return kIOReturnBadArgument;
    const auto registration = find(*notifier);
    if (!registration) return kIOReturnBadArgument;
    registration->active = false;
    registration->stop();
    if (registration->thread.joinable() && registration->thread.get_id() != std::this_thread::get_id())
        registration->thread.join();
    *notifier = 0;
    return kIOReturnSuccess;
}

void IONotificationPortDestroy(IONotificationPortRef port) { delete port; }

IOReturn IOServiceClose(io_connect_t connect) {
    std::shared_ptr<Registration> registration;
    {
        // The registry's mutex is released before the join below: the bus thread may be in
        // prepareForSleep waiting for that mutex, and joining under it would deadlock.
        auto& r = registry();
        std::lock_guard guard(r.mutex);
        const auto it = r.registrations.find(connect);
        if (it == r.registrations.end()) return kIOReturnBadArgument;
        registration = std::move(it->second);
        r.registrations.erase(it);
    }
    registration->active = false;
    registration->stop();
    if (registration->thread.joinable()) {
        // A thread cannot join itself; once detached, it keeps the registration alive through its
        // own lambda until serve returns.
        if (registration->thread.get_id() == std::this_thread::get_id()) registration->thread.detach();
        else registration->thread.join();
    }
    return kIOReturnSuccess;
}

}  // namespace calvane::power
