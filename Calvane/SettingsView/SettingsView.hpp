// The settings window's content, 500 x 400: the General and About tabs.
#pragma once

#include <QIcon>
#include <QTabWidget>

#include "Calvane/SettingsView/SettingsServices.hpp"

namespace calvane {

class HeatMonitor;
class GeneralSettings;
class AboutSettings;

// A tab's icon: the named symbol in the primary colour.
QIcon settingsTabIcon(const QString& symbol);

class SettingsView : public QTabWidget {
    Q_OBJECT

public:
    SettingsView(HeatMonitor& monitor, SettingsServices services, QWidget* parent = nullptr);

    GeneralSettings* general() const { return general_; }
    AboutSettings* about() const { return about_; }

private:
    GeneralSettings* general_;
    AboutSettings* about_;
};

}  // namespace calvane
