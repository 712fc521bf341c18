// For tests: a private dbus-daemon in a fresh folder with calvane-fake-logind serving on it;
// both end with the object (and with the test process). `address` is the bus to point
// DBUS_SYSTEM_BUS_ADDRESS at; `command` sends one line and returns the answer line.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Platform/Testing/ChildProcess.hpp"
#include "Platform/Testing/OpenBus.hpp"

namespace calvane::test {

class FakeLogindProcess {
public:
    // `fakeLogind` is the calvane-fake-logind program; `delay` logind's delay limit.
    explicit FakeLogindProcess(const std::string& fakeLogind, double delay = 5) {
        if (bus.address.empty()) return;
        address = bus.address;
        logind = std::make_unique<ChildProcess>(std::vector<std::string>{fakeLogind, address, std::to_string(delay)});
        ready = logind->readLine() == "ready";
    }

    std::string command(const std::string& line) {
        logind->writeLine(line);
        return logind->readLine();
    }

    OpenBus bus;
    std::unique_ptr<ChildProcess> logind;
    std::string address;
    bool ready = false;
};

}  // namespace calvane::test
