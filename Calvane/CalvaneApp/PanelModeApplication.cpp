/*
 * Starts Qt for a mode that shows the panel, and starts it a second time if the offscreen platform
 * came up without a screen. The order matters: Qt reads QT_QPA_PLATFORM while QApplication is
 * constructed, and the message handler must already be installed to catch what that construction
 * reports.
 */
#include "Calvane/CalvaneApp/PanelModeApplication.hpp"

#include <cstdlib>
#include <filesystem>

#include <QGuiApplication>
#include <QThreadPool>

#include "Calvane/CalvaneApp/PanelModePlatform.hpp"
#include "Platform/Bundles/Bundle.hpp"
#include "Platform/Log/Log.hpp"

namespace calvane {
namespace {

void logQtMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    static const Logger logger("app.calvane", "qt");
    const LogLevel level = type == QtDebugMsg || type == QtInfoMsg ? LogLevel::debug
                           : type == QtWarningMsg                   ? LogLevel::defaultLevel
                                                                    : LogLevel::error;
    logger.write(level, message.toStdString());
}

}  // namespace

// QApplication keeps referring to argc and argv, so both must outlive the returned object.
std::unique_ptr<QApplication> preparePanelModeApplication(int& argc, char** argv) {
    // The screen files come from the running program's own bundle, never the working folder.
    const auto bundle = Bundle::main();
    const auto bundled = [&bundle](std::string (*pathIn)(const std::string&)) -> std::optional<std::string> {
        if (!bundle) return std::nullopt;
        auto path = pathIn(bundle->bundlePath());
        // With an error code passed in, a path that cannot be examined counts as no file instead
        // of throwing.
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
        return path;
    };
    if (const auto platform = panelModePlatform(std::getenv("QT_QPA_PLATFORM"), bundled(offscreenScreenConfigPath)))
        ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
    qInstallMessageHandler(logQtMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    // An offscreen platform told to have no screen: start again on the stand-in's screen.
    if (const auto platform = screenlessRestartPlatform(QGuiApplication::platformName().toStdString(),
                                                        QGuiApplication::primaryScreen() != nullptr,
                                                        bundled(screenlessStandInConfigPath))) {
        // Qt allows one application object at a time, so the first is destroyed before its
        // replacement is constructed.
        application.reset();
        ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
        application = std::make_unique<QApplication>(argc, argv);
    }
    limitPaintThreads();
    return application;
}

void limitPaintThreads() { QThreadPool::globalInstance()->setMaxThreadCount(1); }

}  // namespace calvane
