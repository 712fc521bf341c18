/*
 * Builds a card with a picture on the left and two lines of text beside it, and fills it from the
 * monitor. The constructor makes the widgets once, connects the monitor's signals to the refresh
 * and runs it a first time. Each refresh reads the monitor's values afresh and keeps nothing but
 * what it puts into the widgets, which the getters read back.
 */
#include "Calvane/PanelSections/Headline.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Calvane/Controls/CardBackground.hpp"
#include "Calvane/Controls/SourceIconView.hpp"
#include "Calvane/HeatMonitor/HeatMonitor.hpp"
#include "Calvane/HeatMonitor/LocaleGrouping.hpp"
#include "Calvane/PanelSections/BreakingLabel.hpp"
#include "Calvane/PanelSections/Labels.hpp"
#include "CalvaneCore/StatusTexts.hpp"

namespace calvane {

// The system teal, which the theme's named colours do not hold.
static QColor teal(bool dark) { return dark ? QColor(64, 200, 224) : QColor(48, 176, 199); }

Headline::Headline(HeatMonitor& monitor, QWidget* parent) : QWidget(parent), monitor_(monitor) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = new CardBackground(false);
    outer->addWidget(card_);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    card_->contentLayout()->addLayout(row);
    // Starts with an empty source; refresh() gives it a real one before it shows the icon.
    icon_ = new SourceIconView(HeatSource{}, 34);
    symbol_ = new QLabel;
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // A culprit named by one long word breaks over lines instead of widening the panel.
    title_ = new BreakingLabel;
    title_->setFont(systemFont(13, FontWeight::semibold));
    setLabelColor(title_, Theme::current().foreground(Foreground::primary));
    subtitle_ = wrappingLabel({}, 11, FontWeight::regular, Foreground::secondary);
    for (QLabel* label : {title_, subtitle_}) label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    row->addLayout(texts, 1);

    // The loop needs signals whose member pointers have one and the same type; a signal with other
    // parameters must be connected on its own.
    for (auto signal : {&HeatMonitor::appsChanged, &HeatMonitor::fansChanged, &HeatMonitor::sensorsChanged,
                        &HeatMonitor::temperaturesChanged})
        connect(&monitor_, signal, this, &Headline::refresh);
    connect(&monitor_, &HeatMonitor::hasMeasuredChanged, this, &Headline::refresh);
    refresh();
}

void Headline::refresh() {
    auto culprit = HeadlineText::culprit(monitor_.apps());
    // Heat of 0.04 shows no icon, 0.06 does; the negated comparison also drops a heat that is not
    // a number. This affects the icon alone, as the text is worked out from the full list of apps.
    if (culprit && !(culprit->heat > 0.05)) culprit.reset();
    // Stays false without fans, which gives the plain card and the snowflake.
    bool aboveIdle = false;
    for (const FanReading& fan : monitor_.fans()) aboveIdle = aboveIdle || fan.isAboveIdle();
    const HeadlineText text(monitor_.hasMeasured(), monitor_.sensors(), monitor_.fans(), monitor_.apps(),
                            monitor_.temperatures().cpu, localeDigitGrouping());
    card_->setHighlighted(aboveIdle);
    const bool showsIcon = culprit && monitor_.hasMeasured();
    if (showsIcon) icon_->setSource(culprit->source);
    // Icon and symbol share one place, so exactly one of them is shown.
    icon_->setVisible(showsIcon);
    symbol_->setVisible(!showsIcon);
    const Theme theme = Theme::current();
    // Set even while the icon hides it, so the symbol is already right when it takes the icon's
    // place.
    if (aboveIdle) setSymbol(symbol_, QStringLiteral("fan.fill"), theme.color(NamedColor::orange), 18, 34);
    else setSymbol(symbol_, QStringLiteral("snowflake"), teal(theme.dark), 18, 34);
    title_->setText(QString::fromStdString(text.title));
    subtitle_->setText(QString::fromStdString(text.subtitle));
}

QString Headline::title() const { return title_->text(); }
QString Headline::subtitle() const { return subtitle_->text(); }
bool Headline::isHighlighted() const { return card_->isHighlighted(); }
// Unlike isVisible(), isHidden() does not depend on whether the panel itself is on screen.
bool Headline::showsSourceIcon() const { return !icon_->isHidden(); }
QString Headline::symbolName() const { return symbol_->accessibleName(); }

}  // namespace calvane
