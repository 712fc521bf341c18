/*
 * Turns the model's state into the panel's widgets and sends what the user does back to the model.
 * Signals from the control and the monitor end in update(), which compares the text from
 * describe() with the one last built, replaces the widgets only when the two differ, and then sets
 * the picker from the model's mode. Slider speeds take a separate path, from customRPMChanged to
 * each row's refresh(), and so are not part of that text. The flags refreshing_ and syncing_ mark
 * changes the code itself makes to a widget, so they are not sent back as user input.
 */
#include "Calvane/FanControlViews/FanControlCard.hpp"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "Calvane/Controls/CardBackground.hpp"
#include "Calvane/Controls/Fonts.hpp"
#include "Calvane/Controls/QuietButton.hpp"
#include "Calvane/Controls/SectionHeader.hpp"
#include "Calvane/Controls/WrappingLabel.hpp"
#include "Calvane/FanControlViews/FanControlTexts.hpp"
#include "Calvane/FanControlViews/MessageLabel.hpp"
#include "CalvaneCore/FanControlPolicy.hpp"
#include "CalvaneCore/Formatters.hpp"

namespace calvane {

namespace {

// The order matters twice: rebuild() creates the segments in it, and syncPicker() pairs picker_[i]
// with choices[i].
constexpr FanControl::Choice choices[] = {FanControl::Choice::automatic, FanControl::Choice::fullSpeed,
                                          FanControl::Choice::custom};

QString rpmText(double rpm) { return QString::number(roundedInt(rpm)) + " RPM"; }

}  // namespace

// MARK: - FanSpeedSlider

FanSpeedSlider::FanSpeedSlider(FanControl& control, FanControlStatus::Fan fan, int fanCount, QWidget* parent)
    : QWidget(parent), control_(control), fan_(fan) {
    // A reading with only its index filled in, made to get the fan's name for this index and fan
    // count.
    FanReading reading;
    reading.index = static_cast<int>(fan.index);
    const QString name = QString::fromStdString(reading.name(fanCount));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    name_ = new QLabel(name, this);
    name_->setFont(systemFont(11.5, FontWeight::medium));
    name_->setFixedWidth(38);
    slider_ = new QSlider(Qt::Horizontal, this);
    // Setting the range can already move the slider, since its value starts at 0 and is pulled up
    // to a higher minimum. The valueChanged connection is made further down, so that move never
    // reaches the model as a chosen speed.
    slider_->setRange(static_cast<int>(roundedInt(fan.minimumRPM)), static_cast<int>(roundedInt(fan.maximumRPM)));
    slider_->setAccessibleName(name + " fan speed");
    value_ = new QLabel(this);
    value_->setFont(systemFont(11.5, FontWeight::medium));  // equally wide digits
    value_->setFixedWidth(72);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(name_, 0, Qt::AlignVCenter);
    row->addWidget(slider_, 1, Qt::AlignVCenter);
    row->addWidget(value_, 0, Qt::AlignVCenter);
    refresh();
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        if (refreshing_) return;
        control_.setCustomRPM(fan_.index, FanControlTexts::snappedRPM(value));
    });
    connect(&control_, &FanControl::customRPMChanged, this, &FanSpeedSlider::refresh);
}

// Runs once from the constructor and then on each customRPMChanged, whichever fan the change was
// for, so it reads this fan's speed afresh. The text shows the model's figure even where the
// slider has to stop at an end of its range.
void FanSpeedSlider::refresh() {
    const double rpm = control_.customRPM(fan_);
    // setValue() emits valueChanged before it returns. Without the flag, merely showing a stored
    // speed would write its snapped value back to the model.
    refreshing_ = true;
    slider_->setValue(static_cast<int>(roundedInt(rpm)));
    refreshing_ = false;
    slider_->setAccessibleDescription(rpmText(rpm));
    value_->setText(rpmText(rpm));
}

// MARK: - FanControlCard

FanControlCard::FanControlCard(FanControl& control, HeatMonitor& monitor, QWidget* parent)
    : QWidget(parent), control_(control), monitor_(monitor), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(6);
    for (auto signal : {&FanControl::setupChanged, &FanControl::modeChanged, &FanControl::statusChanged,
                        &FanControl::messageChanged})
        connect(&control_, signal, this, &FanControlCard::update);
    connect(&monitor_, &HeatMonitor::sensorsChanged, this, &FanControlCard::update);
    connect(&monitor_, &HeatMonitor::isPanelVisibleChanged, this, &FanControlCard::panelVisibilityChanged);
    update();
}

// Returns an empty text when the card has nothing to show; otherwise the text starts with the
// setup's number and so is never empty, which rebuild() relies on to set shown_. Anything
// rebuild() reads that can change has to be in here, or the card keeps showing the old value.
std::string FanControlCard::describe() const {
    const auto& setup = control_.setup();
    if (setup.value == FanControl::Setup::unavailable || monitor_.sensors().value == SensorStatus::noFans) return "";
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "|" + a temporary string.
    std::string key = std::to_string(setup.value);
    const auto field = [&key](const std::string& text, char separator = '|') {
        key += separator;
        key += text;
    };
    field(setup.failure);
    field(std::to_string(control_.mode().value));
    // The control character stands for "no message", so that it differs from a message that is
    // present but empty, for which rebuild() does add a label.
    field(control_.message().value_or("\x01"));
    if (setup.value == FanControl::Setup::ready) {
        // The note goes in as finished text, so a new status counts only if it changes the
        // wording.
        field(FanControlTexts::manualNote(control_.mode(), control_.status()));
        // Limits matter only while there are slider rows, which takes custom mode and a status.
        // Each fan adds its index, minimum and maximum in the form |index:min:max, so a changed
        // limit gives new sliders with the right range.
        if (control_.mode().value == FanControlMode::custom && control_.status()) {
            field(std::to_string(control_.status()->fans.size()));
            for (const auto& fan : control_.status()->fans) {
                field(std::to_string(fan.index));
                field(std::to_string(fan.minimumRPM), ':');
                field(std::to_string(fan.maximumRPM), ':');
            }
        }
    }
    return key;
}

void FanControlCard::update() {
    // Read before rebuild(), which overwrites shown_.
    const bool wasShown = shown_;
    const std::string key = describe();
    // Before the first build built_ holds no value and differs even from an empty key, so the
    // constructor's call always builds.
    if (key != built_) {
        built_ = key;
        rebuild();
    }
    // Needed after a rebuild because new segments start unchecked.
    syncPicker();
    // Covers a card that appears while the panel is already open, when no visibility signal will
    // come. If refreshSetup() leads back into update(), shown_ is already true by then, so a card
    // that stays shown does not ask again.
    if (shown_ && !wasShown && monitor_.isPanelVisible()) control_.refreshSetup();
}

void FanControlCard::panelVisibilityChanged(bool visible) {
    if (visible && shown_) control_.refreshSetup();
}

void FanControlCard::applyVisibility() {
    if (parentWidget() || !shown_) setVisible(shown_);
}

// Qt hides a widget when its parent changes, so a card that should be visible has to be shown
// again here.
void FanControlCard::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ParentChange) applyVisibility();
}

// Expects built_ to hold the new key, which update() stores just before the call.
void FanControlCard::rebuild() {
    while (auto* item = layout_->takeAt(0)) {
        // A rebuild can start inside a signal of one of these widgets, as when a segment's toggle
        // changes the mode, so deletion waits for the event loop. Hiding them keeps the old
        // contents from showing beside the new until then. The layout item does not own its widget
        // and is deleted separately.
        if (auto* w = item->widget()) w->deleteLater(), w->hide();
        delete item;
    }
    // Everything below is a child of the header or background just discarded, so these pointers
    // must be dropped before they dangle.
    header_ = nullptr;
    background_ = nullptr;
    picker_.clear();
    rows_.clear();
    note_ = message_ = explanation_ = nullptr;
    action_ = nullptr;

    shown_ = !built_->empty();
    applyVisibility();
    if (!shown_) return;

    const auto& setup = control_.setup();
    const bool ready = setup.value == FanControl::Setup::ready;
    const auto trailing = ready ? std::optional<QString>(QString::fromStdString(
                                      FanControlTexts::label(FanControlTexts::choice(control_.mode()))))
                                : std::nullopt;
    header_ = new SectionHeader("Fan Control", trailing, this);
    layout_->addWidget(header_);
    background_ = new CardBackground(control_.mode().isManual(), this);
    layout_->addWidget(background_);
    auto* body = background_->contentLayout();
    body->setSpacing(9);

    const auto explain = [&](const QString& text) {
        explanation_ = new WrappingLabel(text, background_);
        styleSecondary(*explanation_, 11);
        body->addWidget(explanation_);
    };
    const auto button = [&](const QString& text, auto action) {
        auto* b = new QuietButton(text, background_);
        connect(b, &QAbstractButton::clicked, this, action);
        action_ = b;
        body->addWidget(b, 0, Qt::AlignLeft);
        return b;
    };

    switch (setup.value) {
        case FanControl::Setup::notInstalled:
            explain("Set your own fan speeds. Calvane adds a small helper to change them, which an administrator "
                    "approves once.");
            button("Set Up Fan Control", [this] { control_.setUp(); });
            break;
        case FanControl::Setup::needsApproval:
            explain("To finish, turn on Calvane under Allow in the Background in System Settings > General > Login "
                    "Items & Extensions.");
            // The approval is given outside the application, so the model is also told to start
            // polling for it.
            button("Open Login Items", [this] {
                control_.openLoginItems();
                control_.startApprovalPoll();
            })->setToolTip("Opens System Settings");
            break;
        case FanControl::Setup::failed:
            explain(QString::fromStdString(setup.failure));
            button("Try Again", [this] { control_.refreshSetup(); });
            break;
        case FanControl::Setup::ready: {
            auto* pickerRow = new QWidget(background_);
            pickerRow->setAccessibleName("Fan Control");
            auto* segments = new QHBoxLayout(pickerRow);
            segments->setContentsMargins(0, 0, 0, 0);
            segments->setSpacing(0);
            for (const auto choice : choices) {
                auto* segment = new QPushButton(QString::fromStdString(FanControlTexts::label(choice)), pickerRow);
                // The segments are in no button group, so Qt does not make them exclusive;
                // syncPicker() keeps one checked.
                segment->setCheckable(true);
                segment->setFont(systemFont(11));
                // A click, an accessible press or toggle: the model decides, the segment follows it.
                connect(segment, &QAbstractButton::toggled, this, [this, choice](bool checked) {
                    // Toggles caused by syncPicker() itself stop here; otherwise they would choose
                    // modes and call it again.
                    if (syncing_) return;
                    // Pressing the current segment unchecks it, which chooses nothing, and
                    // syncPicker() checks it again. If choose() has caused a rebuild, picker_
                    // already holds the new segments.
                    if (checked) control_.choose(choice);
                    syncPicker();
                });
                segments->addWidget(segment, 1);
                picker_.push_back(segment);
            }
            body->addWidget(pickerRow);
            const auto& status = control_.status();
            if (control_.mode().value == FanControlMode::custom && status) {
                // Counts every fan, including those skipped below, so that a skipped fan does not
                // alter the count the other names are based on.
                const int count = static_cast<int>(status->fans.size());
                for (const auto& fan : status->fans) {
                    if (!FanControlPolicy::isPlausible(fan.limits())) continue;
                    auto* row = new FanSpeedSlider(control_, fan, count, background_);
                    rows_.push_back(row);
                    body->addWidget(row);
                }
            }
            if (control_.mode().isManual()) {
                note_ = new WrappingLabel(QString::fromStdString(FanControlTexts::manualNote(control_.mode(), status)),
                                         background_);
                styleSmallPrint(*note_);
                body->addWidget(note_);
            }
            break;
        }
        case FanControl::Setup::unavailable:
            break;
    }
    // Outside the switch, so a message appears under whatever the setup state shows.
    if (const auto& text = control_.message()) {
        auto* label = new MessageLabel(QString::fromStdString(*text), background_);
        message_ = label->text();
        body->addWidget(label);
    }
}

void FanControlCard::syncPicker() {
    if (picker_.empty()) return;
    syncing_ = true;
    const auto current = FanControlTexts::choice(control_.mode());
    // In custom mode, current equals choices[2], so the three segments are set to off, off, on.
    for (std::size_t i = 0; i < picker_.size(); ++i) picker_[i]->setChecked(choices[i] == current);
    syncing_ = false;
}

}  // namespace calvane
