/*
 * Asks Qt for the desktop's generic data location and appends the application's folder name;
 * neither folder is created here.
 */
#include "Platform/ApplicationSupport/ApplicationSupport.hpp"

#include <QStandardPaths>

namespace calvane::applicationsupport {

std::optional<std::filesystem::path> userDirectory() {
    const QString location = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // Qt reports an unknown location as an empty string.
    if (location.isEmpty()) return std::nullopt;
    return std::filesystem::path(location.toStdString());
}

std::optional<std::filesystem::path> applicationDirectory() {
    auto user = userDirectory();
    if (!user) return std::nullopt;
    return *user / "Calvane";
}

}  // namespace calvane::applicationsupport
