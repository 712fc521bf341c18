#include "Calvane/CalvaneApp/Entry.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <type_traits>

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QTimer>

#include "Calvane/CalvaneApp/AppDelegate.hpp"
#include "Calvane/CalvaneApp/DeveloperOptions.hpp"
#include "Calvane/CalvaneApp/DisplayCheck.hpp"
#include "Calvane/CalvaneApp/PanelModeApplication.hpp"
#include "Calvane/Controls/Fonts.hpp"
#include "Platform/Dispatch/Qt/QtMainQueue.hpp"
#include "Platform/Power/Logind/LogindSleepWatcher.hpp"
#include "Calvane/DeveloperModes/FanControlCheck.hpp"
#include "Calvane/DeveloperModes/FanControlSetupModes.hpp"
#include "Calvane/DeveloperModes/FanControlSnapshot.hpp"
#include "Calvane/DeveloperModes/PanelModes.hpp"
#include "Calvane/DeveloperModes/RunDump.hpp"
#include "Calvane/DeveloperModes/RunSoak.hpp"
#include "Calvane/DeveloperModes/SMCKeyDump.hpp"
#include "Calvane/DeveloperModes/SleepWakeCheck.hpp"
#include "Calvane/DeveloperModes/UIRefreshCheck.hpp"

namespace calvane {
namespace {

// Runs a mode that waits for events as a task on the main thread while the main loop turns;
// the process ends at once with the status the mode hands to its completion, without
// tearing down what the mode left running (its sampler's queue, say). A mode that shows the
// panel gets the panel modes' application, the others a plain one.
int runAsynchronousMode(int argc, char** argv, bool showsPanel,
                        const std::function<void(std::function<void(int)>)>& mode) {
    const std::unique_ptr<QCoreApplication> application =
        showsPanel ? std::unique_ptr<QCoreApplication>(preparePanelModeApplication(argc, argv))
                   : std::make_unique<QCoreApplication>(argc, argv);
    QTimer::singleShot(0, application.get(), [&mode] {
        mode([](int status) {
            std::cout.flush();
            std::fflush(nullptr);
            std::_Exit(status);
        });
    });
    return QCoreApplication::exec();
}

// The fan-control modes, with standard output line-buffered so each report line is out as
// soon as it is printed. Check, set-up and removal need no display; the snapshot draws on
// the offscreen platform.
int runFanControlMode(int argc, char** argv, const FanControlModeCommand& command) {
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    switch (command.kind) {
        case FanControlModeCommand::check: {
            QCoreApplication application(argc, argv);
            const int status = checkFanControl();
            std::fflush(nullptr);
            std::_Exit(status);  // the status query's connection thread may still be ending
        }
        case FanControlModeCommand::setup: {
            QCoreApplication application(argc, argv);
            const auto dispatch = dispatch::makeQtDispatch();
            const auto model = makeModeFanControl(*dispatch);
            const int status = setUpFanControl(*model, FanControlModeContext::forThisProcess(*dispatch));
            std::fflush(nullptr);
            std::_Exit(status);  // the approval poll and any connection are not torn down
        }
        case FanControlModeCommand::remove: {
            std::unique_ptr<dispatch::Dispatch> dispatch;
            std::unique_ptr<FanControl> model;
            return runAsynchronousMode(argc, argv, false, [&](std::function<void(int)> done) {
                dispatch = dispatch::makeQtDispatch();
                model = makeModeFanControl(*dispatch);
                removeFanControl(*model, FanControlModeContext::forThisProcess(*dispatch), std::move(done));
            });
        }
        case FanControlModeCommand::snapshot: {
            const auto application = preparePanelModeApplication(argc, argv);
            return snapshotFanControl(command.path, command.dark, command.state);
        }
    }
    return 1;
}

// The menu-bar application: runs until it quits through its quit steps.
int runApplication(int argc, char** argv) {
    if (const std::string problem = prepareDisplay(); !problem.empty()) {
        std::cerr << problem << "\n";
        return 1;
    }
    QApplication application(argc, argv);
    // Closing the settings window or an alert must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    limitPaintThreads();
    loadFonts();
    const auto dispatch = dispatch::makeQtDispatch();
    LogindSleepWatcher sleepWatcher(QDBusConnection::systemBus(), PowerHub::shared());
    AppDelegate delegate(AppServices::forThisProcess(*dispatch));
    if (!delegate.applicationWillFinishLaunching()) return 0;
    QTimer::singleShot(0, &delegate, [&delegate] { delegate.applicationDidFinishLaunching(); });
    QApplication::exec();
    // The event loop ended without the quit steps (Qt asked it to): run them now.
    delegate.terminate();
    return 0;
}

}  // namespace

int runDeveloperModeOrApp(int argc, char** argv) {
    const Arguments arguments(argv, argv + argc);
    // The modes this build has; the others are not recognised yet.
    const std::set<DeveloperRow> available{DeveloperRow::snapshot,       DeveloperRow::fanControl,
                                           DeveloperRow::checkSizing,    DeveloperRow::checkUIRefresh,
                                           DeveloperRow::checkSleepWake, DeveloperRow::smcKeys,
                                           DeveloperRow::dump,           DeveloperRow::soak};
    const auto mode = selectDeveloperMode(arguments, available);
    if (!mode) return runApplication(argc, argv);
    return std::visit(
        [&](const auto& m) -> int {
            using Mode = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<Mode, SnapshotMode>) {
                const auto application = preparePanelModeApplication(argc, argv);
                return writePanelSnapshot(m.path, m.dark, m.expand, m.intel, m.desktop) ? 0 : 1;
            } else if constexpr (std::is_same_v<Mode, FanControlModeCommand>) {
                return runFanControlMode(argc, argv, m);
            } else if constexpr (std::is_same_v<Mode, CheckSleepWakeMode>) {
                return runAsynchronousMode(argc, argv, false, [](std::function<void(int)> done) { checkSleepWake(std::move(done)); });
            } else if constexpr (std::is_same_v<Mode, CheckSizingMode>) {
                const auto application = preparePanelModeApplication(argc, argv);
                return checkSizing();
            } else if constexpr (std::is_same_v<Mode, CheckUIRefreshMode>) {
                const auto application = preparePanelModeApplication(argc, argv);
                return checkUIRefresh(m.iterations);
            } else if constexpr (std::is_same_v<Mode, SMCKeysMode>) {
                return dumpSMCKeys();
            } else if constexpr (std::is_same_v<Mode, DumpMode>) {
                return runAsynchronousMode(argc, argv, false, [seconds = m.seconds](std::function<void(int)> done) {
                    runDump(seconds, std::move(done));
                });
            } else if constexpr (std::is_same_v<Mode, SoakMode>) {
                return runAsynchronousMode(argc, argv, true, [m](std::function<void(int)> done) {
                    runSoak(m.panelOpen, m.seconds, m.reportEvery, std::move(done));
                });
            } else {
                return 1;  // not reachable: only the modes above are selected
            }
        },
        *mode);
}

}  // namespace calvane
