// For tests: a private dbus-daemon that every user may connect to and use (a bus that root
// runs for test programs running as other users), on a socket in a fresh folder, stopped
// with the object.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "Platform/Testing/ChildProcess.hpp"
#include "Platform/Testing/TemporaryFolder.hpp"

namespace calvane::test {

class OpenBus {
public:
    OpenBus() {
        const auto config = folder.path() / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:path="
                              << (folder.path() / "bus").string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/><allow user=\"*\"/>"
                                 "</policy></busconfig>\n";
        ::chmod(folder.path().c_str(), 0755);
        daemon = std::make_unique<ChildProcess>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address"});
        address = daemon->readLine();
    }

    TemporaryFolder folder;
    std::unique_ptr<ChildProcess> daemon;
    std::string address;  // empty when the daemon did not start
};

}  // namespace calvane::test
