/*
 * Makes a fixed-size window, placed once at construction, whose layout holds one replaceable
 * content widget.
 */
#include "Calvane/CalvaneApp/SettingsWindow.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace calvane {

SettingsWindow::SettingsWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                          Qt::CustomizeWindowHint) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Calvane Settings"));
    setFixedSize(500, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // On an available area of 1440 x 900 at the origin, this gives (719, 449) - (249, 199) = (470,
    // 250).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void SettingsWindow::setContent(QWidget* content) {
    // Deleting the old widget also removes it from the layout. The new one must be a different
    // widget, since the old is destroyed first; null leaves the window empty.
    delete content_;
    content_ = content;
    if (content_) layout()->addWidget(content_);
}

void SettingsWindow::present() {
    show();
    raise();
    activateWindow();
}

}  // namespace calvane
