/*
 * Builds a scrolling form and ties its controls to the monitor's settings and to the system
 * functions held in SettingsServices. The speed, sensitivity and notification controls take their
 * first value from the settings before their signals are connected, then write changes back. The
 * login box takes another path: a click calls the service, and refreshLoginItem then sets the box
 * from the reported status. Login failures and denied notifications share a single message line,
 * where the newer text replaces the older. Showing the page reads the login status and the
 * notification permission again.
 */
#include "Calvane/SettingsView/GeneralSettings.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/Theme.hpp"
#include "Calvane/HeatMonitor/CalvaneSettings.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"

namespace calvane {

namespace {

using Sensitivity = CalvaneSettings::Sensitivity;
using service_management::LoginItemStatus;

const QString deniedText = QStringLiteral("Notifications are turned off for Calvane in System Settings > Notifications.");

// Small secondary text that wraps. Plain text format keeps Qt from reading markup into the string,
// and the colour is taken from the theme once, when the label is made.
QLabel* caption(const QString& text) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setFont(systemFont(10));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::current().foreground(Foreground::secondary));
    label->setPalette(palette);
    return label;
}

QString sensitivityLabel(Sensitivity s) {
    switch (s.value) {
    case Sensitivity::high: return QStringLiteral("Any Speed-Up");
    case Sensitivity::normal: return QStringLiteral("Noticeable");
    case Sensitivity::low: return QStringLiteral("Only Loud");
    }
    // Reached only by a value outside the three cases, which gets an empty label.
    return {};
}

}  // namespace

GeneralSettings::GeneralSettings(HeatMonitor& monitor, SettingsServices services, QWidget* parent)
    : QWidget(parent), monitor_(monitor), services_(std::move(services)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea;
    // The form follows the viewport's width, so the wrapping captions break at the visible edge.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* form = new QWidget;
    scroll->setWidget(form);
    auto* column = new QVBoxLayout(form);
    column->setSpacing(12);

    // Login and menu bar.
    auto* first = new QGroupBox;
    auto* firstLayout = new QVBoxLayout(first);
    login_ = new QCheckBox(QStringLiteral("Launch Calvane at login"));
    login_->setEnabled(!services_.isTranslocatedOrReadOnly);
    // clicked fires for a user's click but not for setChecked. With toggled, the setChecked in
    // refreshLoginItem would call setLaunchAtLogin again and register or unregister the item
    // merely because its status was read.
    connect(login_, &QCheckBox::clicked, this, [this](bool on) { setLaunchAtLogin(on); });
    firstLayout->addWidget(login_);
    dragHint_ = caption(QStringLiteral("Drag Calvane into your Applications folder and open it from there."));
    dragHint_->setVisible(services_.isTranslocatedOrReadOnly);
    firstLayout->addWidget(dragHint_);
    approvalRow_ = new QWidget;
    auto* approval = new QHBoxLayout(approvalRow_);
    approval->setContentsMargins(0, 0, 0, 0);
    approval->addWidget(caption(QStringLiteral("Allow Calvane in Login Items to finish turning this on.")), 1);
    auto* openItems = new QPushButton(QStringLiteral("Open Login Items"));
    // The autostart folder is where this desktop keeps its login items.
    connect(openItems, &QPushButton::clicked, this, [] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(service_management::defaultAutostartFolder().string())));
    });
    approval->addWidget(openItems);
    approvalRow_->setVisible(false);
    firstLayout->addWidget(approvalRow_);
    speed_ = new QCheckBox(QStringLiteral("Show fan speed in the menu bar"));
    // Set before the connection is made, so loading the stored value does not write it back or
    // apply the settings.
    speed_->setChecked(monitor_.settings().showsSpeedInMenuBar());
    connect(speed_, &QCheckBox::toggled, this, [this](bool on) {
        monitor_.settings().setShowsSpeedInMenuBar(on);
        monitor_.applySettings();
    });
    firstLayout->addWidget(speed_);
    column->addWidget(first);

    // Spin-ups.
    auto* spinUps = new QGroupBox(QStringLiteral("Spin-Ups"));
    auto* spinLayout = new QVBoxLayout(spinUps);
    auto* pickerRow = new QFormLayout;
    sensitivity_ = new QComboBox;
    for (Sensitivity s : Sensitivity::allCases)
        sensitivity_->addItem(sensitivityLabel(s), QString::fromUtf8(s.rawValue().data(), qsizetype(s.rawValue().size())));
    // Uses the enum's number as a row, so allCases has to list the cases in the order of their
    // values, starting at 0: low has value 2 and must be the third row. Reordering one without the
    // other would select the wrong entry.
    sensitivity_->setCurrentIndex(static_cast<int>(monitor_.settings().sensitivity().value));
    connect(sensitivity_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The combo box reports -1 when nothing is selected; cast to size_t, that would index far
        // past the end of allCases.
        if (index < 0) return;
        monitor_.settings().setSensitivity(Sensitivity::allCases[static_cast<std::size_t>(index)]);
        monitor_.applySettings();
    });
    pickerRow->addRow(QStringLiteral("Record a spin-up for"), sensitivity_);
    spinLayout->addLayout(pickerRow);
    notify_ = new QCheckBox(QStringLiteral("Notify me which app spun up the fans"));
    notify_->setChecked(monitor_.settings().notifiesOnSpinUp());
    connect(notify_, &QCheckBox::toggled, this, &GeneralSettings::notificationsToggled);
    spinLayout->addWidget(notify_);
    clear_ = new QPushButton(QStringLiteral("Clear Recorded Spin-Ups"));
    connect(clear_, &QPushButton::clicked, this, [this] { monitor_.clearSpinUps(); });
    spinLayout->addWidget(clear_, 0, Qt::AlignLeft);
    messageLabel_ = caption({});
    messageLabel_->setVisible(false);
    spinLayout->addWidget(messageLabel_);
    column->addWidget(spinUps);

    auto* about = new QGroupBox;
    auto* aboutLayout = new QVBoxLayout(about);
    aboutLayout->addWidget(caption(QStringLiteral(
        "Calvane reads fan speeds and temperatures from the System Management Controller and estimates each app's power "
        "from the energy macOS bills it and its share of the GPU. It changes fan speeds only when you choose a speed "
        "under Fan Control.")));
    column->addWidget(about);
    column->addStretch(1);
}

// The login item and the permission can change elsewhere while the page is hidden, so both are
// read on every show. The permission check comes last, so a denial is what the message line ends
// up showing.
void GeneralSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshLoginItem();
    checkNotificationPermission();
}

// An absent setLoginItem function counts as success and clears the message. The refresh runs after
// success and failure alike: the click has already flipped the box, and only the status read back
// can return it to the real state.
void GeneralSettings::setLaunchAtLogin(bool on) {
    const auto error = services_.setLoginItem ? services_.setLoginItem(on) : std::nullopt;
    if (error) setMessage(QStringLiteral("Couldn't change the login item: ") + QString::fromStdString(*error));
    else setMessage(std::nullopt);
    refreshLoginItem();
}

void GeneralSettings::refreshLoginItem() {
    const LoginItemStatus status = services_.loginItemStatus ? services_.loginItemStatus() : LoginItemStatus::notFound;
    // An item waiting for approval is registered already, so the box shows it as on while the
    // approval row tells the user what remains to be done.
    launchAtLogin_ = status == LoginItemStatus::enabled || status == LoginItemStatus::requiresApproval;
    needsApproval_ = status == LoginItemStatus::requiresApproval;
    login_->setChecked(launchAtLogin_);
    approvalRow_->setVisible(needsApproval_);
}

// The choice is stored before permission is looked at, so a denial leaves the setting on and only
// adds a message. Turning the option off, or having no bundle identifier or no permission
// function, returns early and leaves the message line as it was.
void GeneralSettings::notificationsToggled(bool on) {
    monitor_.settings().setNotifiesOnSpinUp(on);
    if (!on || !services_.hasBundleIdentifier || !services_.notificationsAllowed) return;
    const bool granted = services_.notificationsAllowed();
    // The answer is handed to the main thread as its own work item, as an asynchronous
    // answer would be.
    QPointer<GeneralSettings> self(this);
    QTimer::singleShot(0, this, [self, granted] {
        if (self) self->setMessage(granted ? std::nullopt : std::optional<QString>(deniedText));
    });
}

// Unlike the toggle, this only reports a denial. A granted permission leaves the line alone, so a
// login failure shown there is not wiped by a routine check.
void GeneralSettings::checkNotificationPermission() {
    if (!monitor_.settings().notifiesOnSpinUp() || !services_.hasBundleIdentifier || !services_.notificationsAllowed) return;
    if (!services_.notificationsAllowed()) setMessage(deniedText);
}

// Keeps message_ and the label in step, so the line is to be changed only through here. Without a
// message the label is hidden and takes no space in the layout.
void GeneralSettings::setMessage(std::optional<QString> message) {
    message_ = std::move(message);
    messageLabel_->setText(message_.value_or(QString()));
    messageLabel_->setVisible(message_.has_value());
}

}  // namespace calvane
