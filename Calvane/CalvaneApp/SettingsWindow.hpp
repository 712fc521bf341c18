// The one settings window, "Calvane Settings": 500 x 400, not resizable, hidden (not
// destroyed) when closed, centred when first made and reopened where the user left it.
// Its content is set by the settings view's owner.
#pragma once

#include <QWidget>

namespace calvane {

class SettingsWindow : public QWidget {
    Q_OBJECT

public:
    explicit SettingsWindow(QWidget* parent = nullptr);

    // Takes ownership of `content`, replacing what was shown.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    // Brings the window to the front and makes it active.
    void present();

private:
    QWidget* content_ = nullptr;
};

}  // namespace calvane
