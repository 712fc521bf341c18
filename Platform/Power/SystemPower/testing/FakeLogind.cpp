// calvane-fake-logind: plays logind on a private D-Bus for tests. It owns
// org.freedesktop.login1, hands out sleep delay locks from Inhibit (pipes whose far end it
// watches) and takes commands on standard input, one a line:
//   sleep  sends PrepareForSleep(true), waits until every delay lock is let go (at most the
//          delay limit) and answers "released" or "timeout"
//   wake   sends PrepareForSleep(false) and answers "woke"
//   locks  answers the number of delay locks held
// It prints "ready" once it owns the name. Usage: calvane-fake-logind ADDRESS [DELAY_SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <systemd/sd-bus.h>

#include "Platform/Files/Fd.hpp"

namespace {

std::vector<calvane::Fd> locks;  // read ends; a lock is let go when its pipe hangs up

int inhibit(sd_bus_message* call, void*, sd_bus_error*) {
    const char *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    if (sd_bus_message_read(call, "ssss", &what, &who, &why, &mode) < 0) return -EINVAL;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
    locks.emplace_back(ends[0]);
    const calvane::Fd given(ends[1]);  // the reply carries a copy
    return sd_bus_reply_method_return(call, "h", given.get());
}

const sd_bus_vtable managerVTable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_VTABLE_END,
};

void dropReleased() {
    std::erase_if(locks, [](const calvane::Fd& fd) {
        pollfd p{fd.get(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
    });
}

void pump(sd_bus* bus, int timeoutMilliseconds) {
    while (sd_bus_process(bus, nullptr) > 0) {
    }
    pollfd p{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0};
    ::poll(&p, 1, timeoutMilliseconds);
    while (sd_bus_process(bus, nullptr) > 0) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: calvane-fake-logind ADDRESS [DELAY_SECONDS]\n", stderr);
        return 64;
    }
    const double delay = argc > 2 ? std::atof(argv[2]) : 5.0;
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, argv[1]) < 0 || sd_bus_set_bus_client(bus, 1) < 0 ||
        sd_bus_start(bus) < 0 ||
        sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                 managerVTable, nullptr) < 0 ||
        sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
        std::fputs("calvane-fake-logind: cannot serve on that bus\n", stderr);
        return 1;
    }
    std::cout << "ready" << std::endl;

    std::string line;
    while (true) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}};
        ::poll(fds, 2, 100);
        while (sd_bus_process(bus, nullptr) > 0) {
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP))) continue;
        if (!std::getline(std::cin, line)) break;
        if (line == "sleep" || line == "wake") {
            sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", "b",
                               line == "sleep" ? 1 : 0);
            sd_bus_flush(bus);
            if (line == "wake") {
                std::cout << "woke" << std::endl;
                continue;
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(delay);
            dropReleased();
            while (!locks.empty() && std::chrono::steady_clock::now() < deadline) {
                pump(bus, 10);
                dropReleased();
            }
            std::cout << (locks.empty() ? "released" : "timeout") << std::endl;
        } else if (line == "locks") {
            dropReleased();
            std::cout << locks.size() << std::endl;
        } else {
            std::cout << "error: unknown command" << std::endl;
        }
    }
    sd_bus_flush_close_unref(bus);
    return 0;
}
