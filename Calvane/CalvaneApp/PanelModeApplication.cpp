#include "Calvane/CalvaneApp/PanelModeApplication.hpp"

#include <cstdlib>
#include <filesystem>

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

std::unique_ptr<QApplication> preparePanelModeApplication(int& argc, char** argv) {
    std::optional<std::string> config;
    // The screen file comes from the running program's own bundle, never the working folder.
    if (const auto bundle = Bundle::main()) {
        const auto path = offscreenScreenConfigPath(bundle->bundlePath());
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error)) config = path;
    }
    if (const auto platform = panelModePlatform(std::getenv("QT_QPA_PLATFORM"), config))
        ::setenv("QT_QPA_PLATFORM", platform->c_str(), 1);
    qInstallMessageHandler(logQtMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    limitPaintThreads();
    return application;
}

void limitPaintThreads() { QThreadPool::globalInstance()->setMaxThreadCount(1); }

}  // namespace calvane
