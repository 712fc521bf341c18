#include "Calvane/CalvaneApp/Entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <type_traits>

#include <QCoreApplication>
#include <QTimer>

#include "Calvane/CalvaneApp/DeveloperOptions.hpp"
#include "Calvane/DeveloperModes/RunDump.hpp"
#include "Calvane/DeveloperModes/SMCKeyDump.hpp"

namespace calvane {
namespace {

// Runs a mode that waits for events as a task on the main thread while the main loop turns;
// the process ends at once with the status the mode hands to its completion, without
// tearing down what the mode left running (its sampler's queue, say).
int runAsynchronousMode(int argc, char** argv, const std::function<void(std::function<void(int)>)>& mode) {
    QCoreApplication application(argc, argv);
    QTimer::singleShot(0, &application, [&mode] {
        mode([](int status) {
            std::cout.flush();
            std::fflush(nullptr);
            std::_Exit(status);
        });
    });
    return QCoreApplication::exec();
}

}  // namespace

int runDeveloperModeOrApp(int argc, char** argv) {
    const Arguments arguments(argv, argv + argc);
    // The modes this build has; the others are not recognised yet.
    const std::set<DeveloperRow> available{DeveloperRow::smcKeys, DeveloperRow::dump};
    const auto mode = selectDeveloperMode(arguments, available);
    if (!mode) {
        std::cout << "The Calvane menu-bar application is not available in this build; "
                     "run Calvane --dump or Calvane --smc-keys.\n";
        return 1;
    }
    return std::visit(
        [&](const auto& m) -> int {
            using Mode = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<Mode, SMCKeysMode>) {
                return dumpSMCKeys();
            } else if constexpr (std::is_same_v<Mode, DumpMode>) {
                return runAsynchronousMode(argc, argv, [seconds = m.seconds](std::function<void(int)> done) {
                    runDump(seconds, std::move(done));
                });
            } else {
                return 1;  // not reachable: only the modes above are selected
            }
        },
        *mode);
}

}  // namespace calvane
