// The About tab: the application's icon, name, version and what it does.
#pragma once

#include <optional>
#include <string>

#include <QWidget>

class QLabel;

namespace calvane {

class AboutSettings : public QWidget {
    Q_OBJECT

public:
    explicit AboutSettings(const std::optional<std::string>& shortVersion, QWidget* parent = nullptr);
    QLabel* versionLabel() const { return version_; }

private:
    QLabel* version_;
};

}  // namespace calvane
