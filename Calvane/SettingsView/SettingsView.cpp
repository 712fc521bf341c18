/*
 * Puts the General and About pages into a tab widget of fixed size. The services go to the General
 * page, while the About page gets just the version text; the tab widget takes ownership of both
 * pages through addTab.
 */
#include "Calvane/SettingsView/SettingsView.hpp"

#include <QIcon>
#include <QPixmap>

#include "Calvane/Controls/Symbols.hpp"
#include "Calvane/Controls/Theme.hpp"
#include "Calvane/SettingsView/AboutSettings.hpp"
#include "Calvane/SettingsView/GeneralSettings.hpp"

namespace calvane {

QIcon settingsTabIcon(const QString& symbol) {
    return QIcon(QPixmap::fromImage(symbolImage(symbol, QSizeF(16, 16), Theme::current().foreground(Foreground::primary), 2)));
}

SettingsView::SettingsView(HeatMonitor& monitor, SettingsServices services, QWidget* parent) : QTabWidget(parent) {
    setFixedSize(500, 400);
    // Copied first, because the next line moves services away and its version with it.
    const auto version = services.shortVersion;
    general_ = new GeneralSettings(monitor, std::move(services));
    about_ = new AboutSettings(version);
    addTab(general_, settingsTabIcon(QStringLiteral("gearshape")), QStringLiteral("General"));
    addTab(about_, settingsTabIcon(QStringLiteral("info.circle")), QStringLiteral("About"));
}

}  // namespace calvane
