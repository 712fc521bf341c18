/*
 * Builds the settings pane: the helper's state with a single button and a message line, above a
 * fixed explanatory text. update() fills the first group from the model's setup and message
 * whenever either changes, and act() answers the button by looking at the setup again. Both switch
 * over the same states, so a label changed in one needs its action changed in the other. Removing
 * the helper finishes in a callback, and isRemoving_ keeps the button disabled until then.
 */
#include "Calvane/FanControlViews/FanControlSettings.hpp"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "Calvane/FanControlViews/FanControlTexts.hpp"
#include "Calvane/FanControlViews/MessageLabel.hpp"

namespace calvane {

// The daemon spares maximum cooling from the thermal revert and enforces no floor of its
// own, so the text promises neither.
const char* const FanControlSettings::aboutText =
    "Fan control holds the fans at full speed or at a speed you choose. A helper with administrator privileges "
    "changes the speeds, and it takes requests only from Calvane.\n\n"
    "The fans go back to automatic when Calvane quits or stops responding, when the Mac sleeps or wakes, when the "
    "chip reaches 95° at a speed you chose, and when you remove the helper. Remove the helper before you delete "
    "Calvane.";

FanControlSettings::FanControlSettings(FanControl& control, QWidget* parent) : QWidget(parent), control_(control) {
    auto* column = new QVBoxLayout(this);

    auto* helper = new QGroupBox(this);
    auto* form = new QFormLayout(helper);
    helperStatus_ = new QLabel(helper);
    form->addRow("Helper", helperStatus_);
    action_ = new QPushButton(helper);
    form->addRow(action_);
    message_ = new QLabel(helper);
    styleSecondary(*message_, 10);  // caption
    form->addRow(message_);
    column->addWidget(helper);

    auto* aboutBox = new QGroupBox(this);
    auto* aboutLayout = new QVBoxLayout(aboutBox);
    about_ = new QLabel(aboutText, aboutBox);
    styleSecondary(*about_, 10);
    aboutLayout->addWidget(about_);
    column->addWidget(aboutBox);
    column->addStretch(1);

    connect(action_, &QPushButton::clicked, this, &FanControlSettings::act);
    connect(&control_, &FanControl::setupChanged, this, &FanControlSettings::update);
    connect(&control_, &FanControl::messageChanged, this, &FanControlSettings::update);
    update();
}

// Asks for the setup again each time the pane is shown, since the helper's approval can change
// outside the application.
void FanControlSettings::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    control_.refreshSetup();
}

void FanControlSettings::update() {
    const auto& setup = control_.setup();
    helperStatus_->setText(QString::fromStdString(FanControlTexts::helperStatusText(setup)));
    // Cleared first because only the approval state sets a tooltip, and the one button serves all
    // states.
    action_->setToolTip({});
    switch (setup.value) {
        case FanControl::Setup::notInstalled:
            action_->setText("Set Up Fan Control");
            break;
        case FanControl::Setup::needsApproval:
            action_->setText("Open Login Items");
            action_->setToolTip("Opens System Settings");
            break;
        case FanControl::Setup::ready:
        // A failed helper can be removed here, while the card offers a retry for the same state.
        case FanControl::Setup::failed:
            action_->setText("Remove Helper");
            break;
        case FanControl::Setup::unavailable:
            action_->setText({});
            break;
    }
    action_->setVisible(setup.value != FanControl::Setup::unavailable);
    // A setup or message signal can arrive during a removal and run this method, so the flag
    // decides; enabling the button unconditionally would allow a second removal.
    action_->setEnabled(!isRemoving_);
    const auto& message = control_.message();
    message_->setText(message ? QString::fromStdString(*message) : QString());
    message_->setVisible(message.has_value());
}

void FanControlSettings::act() {
    switch (control_.setup().value) {
        case FanControl::Setup::notInstalled:
            control_.setUp();
            break;
        case FanControl::Setup::needsApproval:
            control_.openLoginItems();
            control_.startApprovalPoll();
            break;
        case FanControl::Setup::ready:
        case FanControl::Setup::failed: {
            if (isRemoving_) return;
            // Set before the call, so that a callback run straight away would still be the last to
            // change the flag.
            isRemoving_ = true;
            action_->setEnabled(false);
            // The pane may be destroyed before the removal ends; the QPointer is then null and the
            // callback does nothing. The result is ignored here, and update() shows whatever setup
            // and message the model holds by then and enables the button again.
            control_.removeHelper([self = QPointer<FanControlSettings>(this)](const auto&) {
                if (!self) return;
                self->isRemoving_ = false;
                self->update();
            });
            break;
        }
        case FanControl::Setup::unavailable:
            break;
    }
}

}  // namespace calvane
