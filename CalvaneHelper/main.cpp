// CalvaneHelper: the root daemon that holds the fans for Calvane, or its probe and
// self-test when asked for one of them.
#include <string>
#include <vector>

#include <unistd.h>

#include "CalvaneHelper/Daemon.hpp"
#include "CalvaneHelper/Entry.hpp"
#include "CalvaneHelper/Probe.hpp"
#include "CalvaneHelper/SelfTest.hpp"

int main(int argc, char** argv) {
    using namespace calvane;
    const std::vector<std::string> arguments(argv, argv + argc);
    switch (helper::chooseAction(arguments, ::getuid() == 0)) {
    case helper::Action::probe: helper::exitNow(probe());
    case helper::Action::selfTest: helper::exitNow(selfTest());
    case helper::Action::usage: {
        // One write of the whole line, nothing on standard output.
        const auto written = ::write(STDERR_FILENO, helper::usageLine.data(), helper::usageLine.size());
        (void)written;
        helper::exitNow(64);
    }
    case helper::Action::serve: break;
    }
    helper::serve();
}
