#include "Calvane/PanelSections/AppActions.hpp"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "Calvane/Controls/Theme.hpp"
#include "Calvane/Panel/Panel.hpp"
#include "Platform/Workspace/RunningCopies.hpp"

namespace calvane {

namespace {
std::function<bool(const QString&, const QString&)>& confirmation() {
    static std::function<bool(const QString&, const QString&)> ask;
    return ask;
}
constexpr int alertTextWidth = 380;
QString message(const QString& name) { return QStringLiteral("Force quit ") + name + QStringLiteral("?"); }
QString informative(const QString& name) {
    return QStringLiteral("Unsaved changes in ") + name + QStringLiteral(" will be lost.");
}
}  // namespace

int quitApp(const std::string& bundleIdentifier) {
    int sent = 0;
    for (const RunningCopy& copy : runningCopies(bundleIdentifier)) sent += copy.terminate() ? 1 : 0;
    return sent;
}

int forceQuitApp(const std::string& bundleIdentifier) {
    int sent = 0;
    for (const RunningCopy& copy : runningCopies(bundleIdentifier)) sent += copy.forceTerminate() ? 1 : 0;
    return sent;
}

bool runForceQuitAlert(const QString& name, QWidget* parent) {
    QMessageBox alert(parent);
    alert.setTextFormat(Qt::PlainText);
    alert.setIcon(QMessageBox::Warning);
    alert.setText(message(name));
    alert.setInformativeText(informative(name));
    // The informative text carries the name too: every label of the alert is plain text.
    for (QLabel* label : alert.findChildren<QLabel*>())
        if (!label->text().isEmpty()) label->setTextFormat(Qt::PlainText);
    alert.setWindowTitle(QStringLiteral("Calvane"));
    QPushButton* force = alert.addButton(QStringLiteral("Force Quit"), QMessageBox::DestructiveRole);
    // A destructive action's title is drawn in red, as the system draws such buttons.
    QPalette palette = force->palette();
    palette.setColor(QPalette::ButtonText, Theme::current().color(NamedColor::red));
    force->setPalette(palette);
    alert.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    alert.setDefaultButton(force);
    // The room of a standard alert: QMessageBox fits its box to the short message and wraps
    // the informative sentence into that width; a spacer across the grid widens the box.
    if (auto* grid = qobject_cast<QGridLayout*>(alert.layout()))
        grid->addItem(new QSpacerItem(alertTextWidth, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    if (qApp) QApplication::setActiveWindow(&alert);
    alert.exec();
    return alert.clickedButton() == force;
}

void confirmForceQuit(const std::string& bundleIdentifier, const QString& name, QWidget* parent) {
    // Opened from the panel, the alert stands alone: the popover is put away first, and the
    // alert is parented to the panel's window only while that window stays on screen.
    if (Panel* panel = Panel::enclosing(parent)) {
        panel->requestDismiss();
        if (!panel->window()->isVisible()) parent = nullptr;
    }
    const bool confirmed = confirmation() ? confirmation()(message(name), informative(name))
                                          : runForceQuitAlert(name, parent);
    if (confirmed) forceQuitApp(bundleIdentifier);
}

void setForceQuitConfirmation(std::function<bool(const QString&, const QString&)> ask) {
    confirmation() = std::move(ask);
}

}  // namespace calvane
