// The About tab: the application's icon, name, version and what it does.
#pragma once

#include <optional>
#include <string>

#include <QWidget>

class QLabel;

namespace calvane {

inline constexpr int aboutPadding = 24;
inline constexpr int aboutDescriptionMaximumWidth = 360;

class AboutSettings : public QWidget {
    Q_OBJECT

public:
    explicit AboutSettings(const std::optional<std::string>& shortVersion, QWidget* parent = nullptr);
    QLabel* versionLabel() const { return version_; }
    // What the application does, wrapped to the tab's width (at most 360) and shown whole.
    QLabel* descriptionLabel() const { return description_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitDescription(int availableWidth);

    QLabel* version_;
    QLabel* description_;
};

}  // namespace calvane
